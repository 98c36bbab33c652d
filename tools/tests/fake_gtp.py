#!/usr/bin/python3
# A scripted GTP engine for the match tool's tests: it plays the first free point in a fixed
# order and can be told to resign, pass, play an occupied point or claim a given score.

import argparse
import sys

COLUMNS = "ABCDEFGHJKLMNOPQRST"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--resign-at", type=int, default=-1, help="resign at this genmove (from 0)")
    p.add_argument("--pass-from", type=int, default=10 ** 9, help="pass from this genmove on")
    p.add_argument("--occupied-at", type=int, default=-1, help="at this genmove, play an occupied point")
    p.add_argument("--score", default="B+1.5")
    p.add_argument("--no-score", action="store_true", help="answer final_score with a failure")
    args = p.parse_args()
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
        elif cmd == "final_score":
            ok, reply = (False, "cannot score") if args.no_score else (True, args.score)
        elif cmd not in ("boardsize", "komi", "time_settings", "name", "protocol_version"):
            ok, reply = False, "unknown command"
        print(("= " if ok else "? ") + reply + "\n", flush=True)


if __name__ == "__main__":
    main()
