#!/usr/bin/env python3
"""Writes finished positions with GNU Go's judgement of them, for the dead-stone tests.

Each position is the last one of a game that ended by counting: professional games from the
shared collection (evenly spaced counted games, so the choice is repeatable) and, with --sgf,
games played through tools/match. GNU Go 3.8 at level 10 under area rules names the dead
stones and the score. Run by hand; the output is committed, so the tests need neither GNU Go
nor the collection. The last entry of the committed file, two walls with every stone alive,
was made by hand and judged by GNU Go the same way.

  python3 tests/search/make_end_positions.py --pro ../shared/data/pro19.sgf.gz --count 12 \\
      --pro-index 1115 10992 [--sgf games/*.sgf] > tests/search/fixtures/end_positions.txt
"""
import argparse
import importlib.machinery
import importlib.util
import os
import sys
import tempfile

GNUGO = ["/usr/games/gnugo", "--mode", "gtp", "--level", "10", "--chinese-rules"]
COLUMNS = "ABCDEFGHJKLMNOPQRST"


def end_agreement():
    """tools/end_agreement as a module: the sampling of counted professional games and the
    match tool's GTP client."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "end_agreement")
    loader = importlib.machinery.SourceFileLoader("end_agreement", path)
    spec = importlib.util.spec_from_loader("end_agreement", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def describe(gnugo, name, sgf):
    with tempfile.NamedTemporaryFile("w", suffix=".sgf", delete=False) as f:
        f.write(sgf)
    try:
        to_move = gnugo.must("loadsgf " + f.name)
    finally:
        os.unlink(f.name)
    komi = gnugo.must("get_komi")
    board = [["."] * 19 for _ in range(19)]
    for colour, mark in (("black", "X"), ("white", "O")):
        for point in gnugo.must("list_stones " + colour).split():
            board[int(point[1:]) - 1][COLUMNS.index(point[0].upper())] = mark
    dead = sorted(gnugo.must("final_status_list dead").split())
    seki = sorted(gnugo.must("final_status_list seki").split())
    score = gnugo.must("final_score")
    lines = ["# %s; GNU Go 3.8 level 10, area rules" % name,
             "position", "komi " + komi, "to_move " + to_move, "dead " + " ".join(dead),
             "seki " + " ".join(seki), "score " + score]
    lines += [" ".join(board[row]) for row in range(18, -1, -1)]
    return "\n".join(line.rstrip() for line in lines) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--pro", help="the professional collection (pro19.sgf.gz)")
    p.add_argument("--count", type=int, default=12, help="professional game ends to take")
    p.add_argument("--pro-index", type=int, nargs="*", default=[],
                   help="more counted professional games by index (a seki, say)")
    p.add_argument("--sgf", nargs="*", default=[], help="finished games of tools/match")
    args = p.parse_args()
    tools = end_agreement()
    games = tools.counted_pro_games(args.pro, args.count, args.pro_index) if args.pro else []
    for path in args.sgf:
        with open(path, encoding="utf-8") as f:
            games.append(("match game " + os.path.basename(path), f.read()))
    gnugo = tools.match_tool().GtpEngine(" ".join(GNUGO), "gnugo")
    for name, sgf in games:
        sys.stdout.write(describe(gnugo, name, sgf) + "\n")
    gnugo.close()


if __name__ == "__main__":
    main()
