#!/usr/bin/python3
# The trainer's fast data path: an SGF collection decoded once into a packed cache of numpy
# arrays (memory-mapped when training), and the batches built from it (input planes, targets,
# random symmetries) the way the engine's chunk records and input planes are defined.
# Usage: training/packed.py collection.sgf.gz OUT_DIR [--heldout-games 500] [--workers N]

import argparse
import gzip
import json
import os
import random
import sys
import time
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chunks  # noqa: E402
import sgf_to_chunks as sgf  # noqa: E402

HISTORY = 8
PASS = chunks.NUM_POINTS
# Per-position arrays of a cache directory. stones holds each position's board before its move:
# black then white bits, packed like the chunk planes. ply counts positions from the game's start,
# so the history of position i is positions i-1 ... i-7 wherever ply allows.
FIELDS = {
    "stones": (np.uint8, (2, chunks.PACKED_BYTES)),
    "white": (np.uint8, ()),  # 1 when white is to move
    "move": (np.int16, ()),  # the move played, 0..360 or 361 for a pass
    "won": (np.int8, ()),  # +1 when the side to move won the game, -1 when it lost
    "margin": (np.float32, ()),  # final score margin for the side to move, NaN when unknown
    "ply": (np.int16, ()),
}

# inverse[s][p]: the network point that reads board point p under symmetry s (pass stays 361).
INVERSE = np.zeros((8, chunks.NUM_MOVES), np.int64)
for _s in range(8):
    INVERSE[_s, chunks.SYMMETRY[_s]] = np.arange(chunks.NUM_POINTS)
    INVERSE[_s, PASS] = PASS


def result_margin(game):
    """Score margin for black from the RE property (B+3.5 -> 3.5, W+0.5 -> -0.5), NaN for a
    resignation, a time loss or anything without a number."""
    at = game.find("RE[")
    if at < 0:
        return float("nan")
    text = game[at + 3:game.find("]", at)].strip().upper()
    if len(text) < 3 or text[0] not in "BW" or text[1] != "+":
        return float("nan")
    try:
        margin = float(text[2:])
    except ValueError:
        return float("nan")
    return margin if text[0] == "B" else -margin


def game_arrays(game):
    """The per-position arrays of one game as a dict of FIELDS, or None when the game is
    skipped (the same games and positions as the chunk conversion keeps)."""
    try:
        size, winner, setup, moves = sgf.parse_main_line(game)
    except (ValueError, IndexError):
        return None
    if size != 19 or winner is None or not moves:
        return None
    board = sgf.Board()
    for colour, p in setup:
        if p is not None:
            board.stones[p] = colour
    moves = moves[:sgf.MAX_MOVES + 1]
    n = len(moves)
    out = {name: np.zeros((n,) + shape, dtype) for name, (dtype, shape) in FIELDS.items()}
    black_margin = result_margin(game)
    to_move = moves[0][0]
    for i, (colour, p) in enumerate(moves):
        if i > 0:
            to_move = colour
        s = np.array(board.stones, dtype=np.uint8)
        out["stones"][i, 0] = np.packbits(s == sgf.BLACK)
        out["stones"][i, 1] = np.packbits(s == sgf.WHITE)
        out["white"][i] = to_move == sgf.WHITE
        out["move"][i] = PASS if p is None else p
        out["won"][i] = 1 if to_move == winner else -1
        out["margin"][i] = black_margin if to_move == sgf.BLACK else -black_margin
        out["ply"][i] = min(i, 32767)
        if not board.play(to_move, p):
            return None
    return out


def _convert(games):
    parts = [a for a in (game_arrays(g) for g in games) if a is not None]
    if not parts:
        return None
    return {name: np.concatenate([p[name] for p in parts]) for name in FIELDS}, len(parts)


def write_cache(directory, games, workers):
    """Converts games (in the given order) into the cache arrays under directory."""
    os.makedirs(directory, exist_ok=True)
    batches = [games[i:i + 64] for i in range(0, len(games), 64)]
    with Pool(max(1, workers)) as pool:
        results = [r for r in pool.imap(_convert, batches, chunksize=2) if r is not None]
    kept = sum(r[1] for r in results)
    total = sum(len(r[0]["move"]) for r in results)
    for name, (dtype, shape) in FIELDS.items():
        path = os.path.join(directory, name + ".npy")
        arr = np.lib.format.open_memmap(path + ".tmp", mode="w+", dtype=dtype, shape=(total,) + shape)
        at = 0
        for r, _ in results:
            arr[at:at + len(r[name])] = r[name]
            at += len(r[name])
        arr.flush()
        del arr
        os.replace(path + ".tmp", path)
    with open(os.path.join(directory, "info.json"), "w") as f:
        json.dump({"games": kept, "positions": total}, f)
    return kept, total


class Cache:
    """A cache directory opened read-only; arrays are memory-mapped, so worker processes share
    the pages and nothing is copied up front."""

    def __init__(self, directory):
        self.directory = directory
        missing = [n for n in FIELDS if not os.path.exists(os.path.join(directory, n + ".npy"))]
        if missing:
            raise FileNotFoundError("%s is not a packed cache (missing %s)" % (directory, ", ".join(missing)))
        self.arrays = {n: np.load(os.path.join(directory, n + ".npy"), mmap_mode="r") for n in FIELDS}
        sizes = {len(a) for a in self.arrays.values()}
        if len(sizes) != 1:
            raise ValueError("%s: arrays of different lengths" % directory)

    def __len__(self):
        return len(self.arrays["move"])

    def __getattr__(self, name):
        if name in FIELDS:
            return self.arrays[name]
        raise AttributeError(name)


class Ownership:
    """The final ownership targets of a cache's games (training/ownership.py writes them):
    owner [G, 361] int8 per game (+1 black, -1 white, 0 neutral), counted [G] (whether the game
    has a target) and game [N], each cached position's game. Raises ValueError when they do not
    belong to the cache (check=False skips all but the sizes)."""

    NAMES = ("owner", "counted", "game")

    def __init__(self, directory, cache, check=True):
        missing = [n for n in self.NAMES if not os.path.exists(os.path.join(directory, n + ".npy"))]
        if missing:
            raise FileNotFoundError("%s holds no ownership targets (missing %s; training/ownership.py "
                                    "builds them)" % (directory, ", ".join(missing)))
        self.owner, self.counted, self.game = (
            np.load(os.path.join(directory, n + ".npy"), mmap_mode="r") for n in self.NAMES)
        if self.owner.shape != (len(self.counted), chunks.NUM_POINTS) or len(self.game) != len(cache):
            raise ValueError("%s: ownership targets for %d positions, the cache %s has %d"
                             % (directory, len(self.game), cache.directory, len(cache)))
        if not check:
            return
        # The games must start where the cache's do (ply 0) and follow in order.
        starts = np.flatnonzero(np.asarray(cache.ply) == 0)
        game = np.asarray(self.game)
        if (len(starts) != len(self.counted) or not np.array_equal(game[starts], np.arange(len(starts)))
                or not np.array_equal(np.flatnonzero(np.diff(game)) + 1, starts[1:])):
            raise ValueError("%s: the ownership targets' games are not the games of %s"
                             % (directory, cache.directory))

    def batch(self, index, sym, white):
        """Targets float32 [B, 361] in network orientation from the side to move's view (+1 it
        owns the point) and a mask [B] of the positions whose game has one."""
        g = np.asarray(self.game[index], np.int64)
        owner = self.owner[g].astype(np.float32)
        owner = np.take_along_axis(owner, chunks.SYMMETRY[sym], axis=1)
        owner *= np.where(np.asarray(white) == 1, -1.0, 1.0).astype(np.float32)[:, None]
        return owner, np.asarray(self.counted[g], bool)


def batch_arrays(cache, index, sym):
    """Inputs float32 [B, 18, 361] in network orientation, and targets for the positions at
    index under per-position symmetries sym: move [B], opponent's reply [B] (-1 where the game
    ends), result [B] and margin [B] (NaN where unknown)."""
    index = np.asarray(index, np.int64)
    b = len(index)
    ply = cache.ply[index].astype(np.int64)
    depth = np.arange(HISTORY)
    back = index[:, None] - depth[None, :]
    valid = depth[None, :] <= ply[:, None]
    stones = cache.stones[np.where(valid, back, index[:, None]).ravel()].reshape(b, HISTORY, 2, -1)
    bits = np.unpackbits(stones, axis=3)[..., :chunks.NUM_POINTS] * valid[:, :, None, None]
    white = cache.white[index].astype(np.int64)
    own = bits[np.arange(b), :, white]  # [B, 8, 361]
    opp = bits[np.arange(b), :, 1 - white]
    x = np.empty((b, chunks.INPUT_PLANES, chunks.NUM_POINTS), np.float32)
    point = chunks.SYMMETRY[sym][:, None, :]  # network point i reads board point SYMMETRY[s][i]
    x[:, 0:8] = np.take_along_axis(own, point, axis=2)
    x[:, 8:16] = np.take_along_axis(opp, point, axis=2)
    x[:, 16] = (white == 0)[:, None]
    x[:, 17] = (white == 1)[:, None]
    move = INVERSE[sym, cache.move[index].astype(np.int64)]
    nxt = np.minimum(index + 1, len(cache) - 1)
    follows = (index + 1 < len(cache)) & (cache.ply[nxt].astype(np.int64) == ply + 1)
    reply = np.where(follows, INVERSE[sym, cache.move[nxt].astype(np.int64)], -1)
    won = cache.won[index].astype(np.float32)
    margin = cache.margin[index].astype(np.float32)
    return x, move, reply, won, margin


def split_collection(path, heldout_games, seed=1):
    """The games of a collection shuffled with seed, split into (training, held-out): the
    held-out games are the last ones of the shuffled order."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8", errors="replace") as f:
        games = sgf.split_games(f.read())
    random.Random(seed).shuffle(games)
    cut = max(0, len(games) - heldout_games)
    return games[:cut], games[cut:]


def main(argv=None):
    p = argparse.ArgumentParser(description="Decode an SGF collection into the trainer's packed cache.")
    p.add_argument("sgf")
    p.add_argument("out_dir", help="writes OUT_DIR/train and OUT_DIR/heldout")
    p.add_argument("--heldout-games", type=int, default=500,
                   help="the last N games of the shuffled collection are held out")
    p.add_argument("--games", type=int, default=0, help="use only the first N training games")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    args = p.parse_args(argv)
    t0 = time.time()
    train, held = split_collection(args.sgf, args.heldout_games, args.seed)
    if args.games:
        train = train[:args.games]
    for name, games in (("heldout", held), ("train", train)):
        kept, total = write_cache(os.path.join(args.out_dir, name), games, args.workers)
        print("%s: %d games kept of %d, %d positions (%.0f s)"
              % (name, kept, len(games), total, time.time() - t0), flush=True)


if __name__ == "__main__":
    main()
