#!/usr/bin/python3
# Final ownership targets for the packed cache: for every game that ended by counting (the
# result gives a margin), who owns each point at the end once the dead stones are off, with the
# engine's own dead-stone judgement. Built once per collection into a directory of its own.
# Usage: training/ownership.py collection.sgf.gz OUT_DIR [--engine build/ravelin] [--workers 3]

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import threading
import time
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packed  # noqa: E402
import sgf_to_chunks as sgf  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Stored owner of a point, from black's view; batches turn it to the side to move's.
OWN_BLACK, OWN_WHITE, NEUTRAL = 1, -1, 0
COLUMNS = "ABCDEFGHJKLMNOPQRST"
_KOMI = re.compile(r"KM\[\s*([-+0-9.]+)\s*\]")


def vertex(p):
    return "%s%d" % (COLUMNS[p % 19], p // 19 + 1)


def point(text):
    text = text.strip().upper()
    return (int(text[1:]) - 1) * 19 + COLUMNS.index(text[0])


def game_end(game):
    """(positions, final board or None) of one game. positions is the number the packed cache
    keeps for it (0 when the cache skips the game); the end (board as 361 of BLACK, WHITE,
    EMPTY, the colour of the last move, komi, black's margin) is given only for games that
    ended by counting."""
    try:
        size, winner, setup, moves = sgf.parse_main_line(game)
    except (ValueError, IndexError):
        return 0, None
    if size != 19 or winner is None or not moves:
        return 0, None
    board = sgf.Board()
    for colour, p in setup:
        if p is not None:
            board.stones[p] = colour
    kept = min(len(moves), sgf.MAX_MOVES + 1)
    to_move = moves[0][0]
    for i, (colour, p) in enumerate(moves):
        if i > 0:
            to_move = colour
        if not board.play(to_move, p):
            # The cache drops games with an illegal move among the positions it keeps; past
            # them the record still counts, only its end position is unknown.
            return (0 if i < kept else kept), None
    margin = packed.result_margin(game)
    if np.isnan(margin):
        return kept, None
    komi = _KOMI.search(game)
    return kept, (board.stones, to_move, float(komi.group(1)) if komi else 0.0, margin)


def owner_map(stones, dead):
    """Owner of every point (int8, OWN_BLACK/OWN_WHITE/NEUTRAL) of a final board with the
    points in dead taken off: a stone owns its point; an empty region belongs to the only
    colour that borders it, and to nobody when both do or none does."""
    board = list(stones)
    for p in dead:
        board[p] = sgf.EMPTY
    owner = np.zeros(361, np.int8)
    seen = [False] * 361
    for p in range(361):
        if board[p] == sgf.BLACK:
            owner[p] = OWN_BLACK
        elif board[p] == sgf.WHITE:
            owner[p] = OWN_WHITE
        elif not seen[p]:
            region, borders, stack = [p], set(), [p]
            seen[p] = True
            while stack:
                q = stack.pop()
                for n in sgf._NEIGHBOURS[q]:
                    if board[n] == sgf.EMPTY:
                        if not seen[n]:
                            seen[n] = True
                            region.append(n)
                            stack.append(n)
                    else:
                        borders.add(board[n])
            if len(borders) == 1:
                owner[region] = OWN_BLACK if sgf.BLACK in borders else OWN_WHITE
    return owner


def setup_commands(stones, last_colour):
    """GTP commands that put a final board on an empty one. Stones are only added, so nothing
    is captured or repeated on the way and every string keeps a liberty; the last mover's
    stones go last, so the other colour is to move, as at the end of the game."""
    cmds = ["clear_board"]
    for colour in (1 - last_colour, last_colour):
        cmds += ["play %s %s" % ("bw"[colour], vertex(p)) for p in range(361) if stones[p] == colour]
    return cmds


class EngineTimeout(RuntimeError):
    """The engine took longer than its limit over one batch of commands and was killed."""


class GtpEngine:
    """One GTP engine process driven through pipes. With a timeout, a batch of commands that
    takes longer kills the engine (a judge stuck on one position must not stall a build of
    hours) and raises EngineTimeout."""

    def __init__(self, command, timeout=None):
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.timeout = timeout

    def ask(self, commands):
        """Replies to commands (sent together), each (ok, text)."""
        if not self.timeout:
            return self._ask(commands)
        expired = threading.Event()

        def expire():
            expired.set()
            self.proc.kill()

        timer = threading.Timer(self.timeout, expire)
        timer.start()
        try:
            replies = self._ask(commands)
        except (RuntimeError, OSError, ValueError):
            replies = None
            if not expired.is_set():
                raise
        finally:
            timer.cancel()
            timer.join()  # the engine is either killed or safe from here on
        if expired.is_set():
            raise EngineTimeout("no answer within %g s to %r" % (self.timeout, commands[-1]))
        return replies

    def _ask(self, commands):
        self.proc.stdin.write("".join(c + "\n" for c in commands))
        self.proc.stdin.flush()
        replies = []
        while len(replies) < len(commands):
            lines = []
            while True:
                line = self.proc.stdout.readline()
                if not line:
                    raise RuntimeError("the engine ended while answering %r" % commands[len(replies)])
                line = line.rstrip("\n")
                if not line and lines:
                    break
                if line or lines:
                    lines.append(line)
            text = "\n".join(lines)
            replies.append((text.startswith("="), text[1:].strip()))
        return replies

    def dead_stones(self, stones, last_colour):
        """Points of the final board's dead stones, or None when the engine refused the board."""
        replies = self.ask(setup_commands(stones, last_colour) + ["final_status_list dead"])
        if not all(ok for ok, _ in replies):
            return None
        return [point(v) for v in replies[-1][1].split()]

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def engine_command(args):
    return [args.engine, "--gtp", "--noponder", "--cpu-only", "--eval-threads", "1", "-q", "-t", "1", "-w",
            args.weights]


def judge_all(ends, make_engine, workers, progress=0):
    """Dead stones of every end position (None where the engine refused it or timed out on it),
    with workers engines. An engine that times out is replaced and the build goes on."""
    dead = [None] * len(ends)
    todo = list(range(len(ends)))
    lock = threading.Lock()
    failures = []
    timeouts = []

    def work():
        engine = make_engine()
        try:
            while True:
                with lock:
                    if not todo:
                        return
                    k = todo.pop()
                    if progress and len(todo) % progress == 0 and todo:
                        print("  %d positions left to judge" % len(todo), file=sys.stderr, flush=True)
                try:
                    dead[k] = engine.dead_stones(ends[k][0], ends[k][1])
                except EngineTimeout:
                    timeouts.append(k)
                    engine.close()
                    engine = make_engine()
        except Exception as e:  # reported by the caller, not lost in the thread
            failures.append(e)
        finally:
            engine.close()

    threads = [threading.Thread(target=work) for _ in range(max(1, workers))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise RuntimeError("an engine failed: %s" % failures[0])
    if timeouts:
        print("  %d positions timed out and get no judgement" % len(timeouts), file=sys.stderr, flush=True)
    return dead


def build_targets(games, judge, workers=1, recheck=None, recheck_gap=10.0, max_gap=10.0):
    """Arrays of a target directory for games in the packed cache's order: owner [G, 361] int8
    and counted [G] bool per game the cache keeps, game [N] int32 (each cached position's game).
    judge(ends) gives the dead stones (or None) of a list of game_end's end positions. The area count of
    a judgement, less komi, should come close to the recorded margin (territory counting and
    open neutral points move it by a point or two); where it misses by more than recheck_gap,
    recheck (a second judge, if given) judges again and the closer judgement stays, and where
    it still misses by more than max_gap the game gets no target. Also returns the misses of
    the kept games and counts of what happened."""
    if workers > 1:
        with Pool(workers) as pool:
            results = pool.map(game_end, games, chunksize=64)
    else:
        results = [game_end(g) for g in games]
    results = [r for r in results if r[0] > 0]
    ends = [end for _, end in results]
    owner = np.zeros((len(results), 361), np.int8)
    gap = np.full(len(results), np.nan)

    def take(index, dead):
        for k, d in zip(index, dead):
            if d is None:
                continue
            own = owner_map(ends[k][0], d)
            miss = int(own.sum()) - ends[k][2] - ends[k][3]
            if np.isnan(gap[k]) or abs(miss) < abs(gap[k]):
                owner[k] = own
                gap[k] = miss
        return index

    have = [k for k, end in enumerate(ends) if end is not None]
    take(have, judge([ends[k] for k in have]))
    stats = {"judged": int((~np.isnan(gap)).sum())}
    if recheck is not None:
        again = [k for k in range(len(ends)) if abs(gap[k]) > recheck_gap]
        before = np.abs(gap[again])
        take(again, recheck([ends[k] for k in again]))
        stats["rechecked"] = len(again)
        stats["closer"] = int((np.abs(gap[again]) < before).sum())
    counted = ~np.isnan(gap) & (np.abs(np.nan_to_num(gap)) <= max_gap)
    owner[~counted] = 0
    stats["dropped"] = stats["judged"] - int(counted.sum())
    sizes = np.array([n for n, _ in results], np.int64)
    game = np.repeat(np.arange(len(results), dtype=np.int32), sizes)
    return {"owner": owner, "counted": counted, "game": game}, gap[counted], stats


def write_targets(directory, arrays):
    os.makedirs(directory, exist_ok=True)
    for name, arr in arrays.items():
        path = os.path.join(directory, name + ".npy")
        np.save(path + ".tmp.npy", arr)
        os.replace(path + ".tmp.npy", path)
    info = {"games": len(arrays["counted"]), "counted": int(arrays["counted"].sum()),
            "positions": len(arrays["game"])}
    with open(os.path.join(directory, "info.json"), "w") as f:
        json.dump(info, f)
    return info


def gap_bands(gaps):
    gaps = np.abs(gaps)
    return "%d within 1 point, %d within 3, %d within 10, %d beyond" % (
        (gaps <= 1).sum(), ((gaps > 1) & (gaps <= 3)).sum(), ((gaps > 3) & (gaps <= 10)).sum(),
        (gaps > 10).sum())


def main(argv=None):
    p = argparse.ArgumentParser(description="Final ownership targets of a collection's counted games.")
    p.add_argument("sgf")
    p.add_argument("out_dir", help="writes OUT_DIR/train and OUT_DIR/heldout, matching packed.py's")
    p.add_argument("--engine", default=os.path.join(HERE, "..", "build", "ravelin"))
    p.add_argument("--weights", default=os.path.join(HERE, "..", "nets", "ravelin-6x64.txt.gz"))
    p.add_argument("--workers", type=int, default=3, help="engine processes (and replay processes)")
    p.add_argument("--recheck", default="/usr/games/gnugo --mode gtp --chinese-rules",
                   help="second GTP judge of the end positions whose count misses the result "
                        "('' for none)")
    p.add_argument("--recheck-gap", type=float, default=10.0,
                   help="points of miss beyond which the second judge looks again")
    p.add_argument("--max-gap", type=float, default=10.0,
                   help="games whose count still misses the result by more get no target")
    p.add_argument("--timeout", type=float, default=120.0,
                   help="seconds a judge may take over one position before it is killed and the "
                        "position left without a judgement (0 for no limit)")
    p.add_argument("--heldout-games", type=int, default=500, help="as given to packed.py")
    p.add_argument("--games", type=int, default=0, help="as given to packed.py")
    p.add_argument("--seed", type=int, default=1, help="as given to packed.py")
    args = p.parse_args(argv)
    if not os.access(args.engine, os.X_OK):
        sys.exit("ownership.py: no engine at %s (build it with scripts/build.sh)" % args.engine)
    t0 = time.time()
    train, held = packed.split_collection(args.sgf, args.heldout_games, args.seed)
    if args.games:
        train = train[:args.games]

    def judge(ends):
        return judge_all(ends, lambda: GtpEngine(engine_command(args), args.timeout), args.workers, 2000)

    def recheck(ends):
        return judge_all(ends, lambda: GtpEngine(shlex.split(args.recheck), args.timeout), args.workers, 100)

    for name, games in (("heldout", held), ("train", train)):
        arrays, gaps, stats = build_targets(games, judge, args.workers, recheck if args.recheck else None,
                                            args.recheck_gap, args.max_gap)
        info = write_targets(os.path.join(args.out_dir, name), arrays)
        print("%s: %d games, %d with a target, %d positions (%.0f s); %s; area minus komi against "
              "the recorded margin: %s" % (name, info["games"], info["counted"], info["positions"],
                                           time.time() - t0, json.dumps(stats), gap_bands(gaps)),
              flush=True)


if __name__ == "__main__":
    main()
