#!/usr/bin/python3
# A scripted GTP engine for the match tool's tests: it plays the first free point in a fixed
# order and can be told to resign, pass, play an occupied point, claim a given score, name
# dead stones (which its cleanup moves, always passes, may clear), or crash or hang at a genmove.

import argparse
import os
import sys
import time

COLUMNS = "ABCDEFGHJKLMNOPQRST"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--resign-at", type=int, default=-1, help="resign at this genmove (from 0)")
    p.add_argument("--pass-from", type=int, default=10 ** 9, help="pass from this genmove on")
    p.add_argument("--occupied-at", type=int, default=-1, help="at this genmove, play an occupied point")
    p.add_argument("--score", default="B+1.5")
    p.add_argument("--no-score", action="store_true", help="answer final_score with a failure")
    p.add_argument("--fail-at", type=int, default=-1, help="at this genmove, crash or hang (see --hang)")
    p.add_argument("--hang", action="store_true", help="hang instead of crashing")
    p.add_argument("--once", help="fail only if this file does not exist yet (it is created)")
    p.add_argument("--dead", default="", help="the answer to final_status_list dead")
    p.add_argument("--cleanup-clears", action="store_true", help="no dead stones after a cleanup move")
    args = p.parse_args()
    dead = args.dead
    stones = set()
    generated = 0
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        reply = ""
        ok = True
        if cmd == "quit":
            print("=\n", flush=True)
            return
        elif cmd == "clear_board":
            stones.clear()
            generated = 0
        elif cmd == "play":
            move = words[2].upper()
            if move != "PASS":
                if move in stones:
                    ok, reply = False, "illegal move"
                else:
                    stones.add(move)
        elif cmd == "genmove":
            if generated == args.fail_at and not (args.once and os.path.exists(args.once)):
                if args.once:
                    open(args.once, "w").close()
                if args.hang:
                    time.sleep(3600)
                os._exit(3)
            if generated == args.resign_at:
                reply = "resign"
            elif generated >= args.pass_from:
                reply = "pass"
            elif generated == args.occupied_at and stones:
                reply = sorted(stones)[0]
            else:
                reply = next(c + str(r) for r in range(1, 20) for c in COLUMNS if c + str(r) not in stones)
                stones.add(reply)
            generated += 1
        elif cmd == "kgs-genmove_cleanup":
            reply = "pass"
            if args.cleanup_clears:
                dead = ""
        elif cmd == "final_status_list":
            reply = dead if words[1:] == ["dead"] else ""
        elif cmd == "known_command":
            reply = "true" if words[1:] and words[1] in ("kgs-genmove_cleanup", "final_status_list") else "false"
        elif cmd == "final_score":
            ok, reply = (False, "cannot score") if args.no_score else (True, args.score)
        elif cmd not in ("boardsize", "komi", "time_settings", "name", "protocol_version"):
            ok, reply = False, "unknown command"
        print(("= " if ok else "? ") + reply + "\n", flush=True)


if __name__ == "__main__":
    main()
