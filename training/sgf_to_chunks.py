#!/usr/bin/python3
# Converts an SGF collection (plain or gzip) into training chunks in the engine's record format,
# the way the engine's supervised dump does: games in random order, 32 games to a chunk, one
# record per main-line move with all weight on the move played. It runs in parallel and serves
# where the engine binary is not at hand; the engine's own conversion writes the same records.
# Usage: training/sgf_to_chunks.py collection.sgf.gz OUT_BASE [--games N] [--workers N]

import argparse
import gzip
import os
import random
import re
import sys
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chunks  # noqa: E402

GAMES_PER_CHUNK = 32
MAX_MOVES = 999
BLACK, WHITE, EMPTY = 0, 1, 2

_PROP = re.compile(r"([A-Z]+)((?:\s*\[(?:\\.|[^\]\\])*\])+)", re.S)
_VALUE = re.compile(r"\[((?:\\.|[^\]\\])*)\]", re.S)


def split_games(text):
    """Texts of the top-level games of a collection (balanced parentheses outside values)."""
    games = []
    depth = 0
    start = None
    in_value = False
    escape = False
    for i, ch in enumerate(text):
        if in_value:
            if escape:
                escape = False
            elif ch == "\\":
                escape = True
            elif ch == "]":
                in_value = False
        elif ch == "[":
            in_value = True
        elif ch == "(":
            if depth == 0:
                start = i
            depth += 1
        elif ch == ")" and depth > 0:
            depth -= 1
            if depth == 0:
                games.append(text[start:i + 1])
    return games


def parse_main_line(game):
    """(size, winner or None, setup stones, moves) of a game without variations beyond the first.
    Moves are (colour, point or None for pass). Raises ValueError for what cannot be read."""
    body = _main_line_text(game)
    size = 19
    winner = None
    setup = []
    moves = []
    for name, values in _PROP.findall(body):
        vals = _VALUE.findall(values)
        if name == "SZ":
            size = int(vals[0].split(":")[0])
        elif name == "RE":
            r = vals[0].strip().upper()
            winner = BLACK if r.startswith("B") else WHITE if r.startswith("W") else None
        elif name in ("AB", "AW"):
            for v in vals:
                setup.append((BLACK if name == "AB" else WHITE, _point(v, size)))
        elif name in ("B", "W"):
            moves.append((BLACK if name == "B" else WHITE, _point(vals[0], size)))
    return size, winner, setup, moves


def _main_line_text(game):
    """The nodes along the first variation at every branch. A tree's variations follow its
    sequence, so the first ')' outside a value closes the main line's last node."""
    out = []
    in_value = escape = False
    for ch in game[1:]:
        if in_value:
            if escape:
                escape = False
            elif ch == "\\":
                escape = True
            elif ch == "]":
                in_value = False
        elif ch == "[":
            in_value = True
        elif ch == "(":
            continue
        elif ch == ")":
            break
        out.append(ch)
    return "".join(out)


def _point(v, size):
    v = v.strip()
    if v == "" or (v == "tt" and size <= 19):
        return None
    if len(v) != 2:
        raise ValueError("bad point %r" % v)
    x = ord(v[0]) - 97
    y = size - 1 - (ord(v[1]) - 97)
    if not (0 <= x < size and 0 <= y < size):
        raise ValueError("point off the board %r" % v)
    return y * 19 + x


_NEIGHBOURS = [[n for n in (i - 19 if i >= 19 else -1, i + 19 if i < 342 else -1,
                            i - 1 if i % 19 else -1, i + 1 if i % 19 < 18 else -1) if n >= 0]
               for i in range(361)]


class Board:
    def __init__(self):
        self.stones = [EMPTY] * 361
        self.ko = -1

    def _group(self, p):
        colour = self.stones[p]
        group, libs, stack = {p}, False, [p]
        while stack:
            q = stack.pop()
            for n in _NEIGHBOURS[q]:
                s = self.stones[n]
                if s == EMPTY:
                    libs = True
                elif s == colour and n not in group:
                    group.add(n)
                    stack.append(n)
        return group, libs

    def play(self, colour, p):
        """Plays a stone; False (board unchanged) for an occupied point, the ko point or suicide."""
        if p is None:
            self.ko = -1
            return True
        if self.stones[p] != EMPTY or p == self.ko:
            return False
        self.stones[p] = colour
        captured = []
        for n in _NEIGHBOURS[p]:
            if self.stones[n] == 1 - colour:
                group, libs = self._group(n)
                if not libs:
                    captured.extend(group)
                    for q in group:
                        self.stones[q] = EMPTY
        group, libs = self._group(p)
        if not libs:
            self.stones[p] = EMPTY
            return False
        self.ko = -1
        if len(captured) == 1 and len(group) == 1:
            if sum(self.stones[n] == EMPTY for n in _NEIGHBOURS[p]) == 1:
                self.ko = captured[0]
        return True


def game_records(game):
    """The record text of one game, or '' when the game is skipped."""
    try:
        size, winner, setup, moves = parse_main_line(game)
    except (ValueError, IndexError):
        return ""
    if size != 19 or winner is None or not moves:
        return ""
    board = Board()
    for colour, p in setup:
        if p is not None:
            board.stones[p] = colour
    # The side to move alternates from the first move's colour, as the game record does.
    history = []
    out = []
    to_move = moves[0][0]
    for i, (colour, p) in enumerate(moves[:MAX_MOVES + 1]):
        if i > 0:
            to_move = colour
        history.append(np.array(board.stones, dtype=np.uint8))
        planes = np.zeros((16, 361), np.uint8)
        for d in range(min(len(history), 8)):
            s = history[-1 - d]
            planes[d] = s == to_move
            planes[8 + d] = s == 1 - to_move
        probs = [0] * 362
        probs[361 if p is None else p] = 1
        if not board.play(to_move, p):
            return ""
        out.append(chunks.encode_position(planes, to_move == WHITE, probs, to_move == winner))
    return "".join(out)


def _write_chunk(job):
    index, games, base = job
    text = "".join(game_records(g) for g in games)
    with gzip.open("%s.%d.gz" % (base, index), "wt", encoding="ascii", compresslevel=6) as f:
        f.write(text)
    return text.count("\n") // chunks.LINES_PER_POSITION


def main(argv=None):
    p = argparse.ArgumentParser(description="Convert an SGF collection into training chunks.")
    p.add_argument("sgf")
    p.add_argument("out_base", help="chunk files are OUT_BASE.0.gz, OUT_BASE.1.gz, ...")
    p.add_argument("--games", type=int, default=0, help="convert only the first N games after shuffling")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    args = p.parse_args(argv)
    opener = gzip.open if args.sgf.endswith(".gz") else open
    with opener(args.sgf, "rt", encoding="utf-8", errors="replace") as f:
        games = split_games(f.read())
    print("Total games in file: %d" % len(games), flush=True)
    random.Random(args.seed).shuffle(games)
    if args.games:
        games = games[:args.games]
    jobs = [(k, games[i:i + GAMES_PER_CHUNK], args.out_base)
            for k, i in enumerate(range(0, len(games), GAMES_PER_CHUNK))]
    with Pool(max(1, args.workers)) as pool:
        total = sum(pool.imap(_write_chunk, jobs))
    print("Dumped %d training positions in %d chunks." % (total, len(jobs)), flush=True)


if __name__ == "__main__":
    main()
