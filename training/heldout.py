#!/usr/bin/python3
# Held-out figures of weights files or checkpoints on the same positions: policy top-1 accuracy,
# policy loss and value MSE over a packed cache (every position, symmetry 0, float32).
# Usage: training/heldout.py CACHE_DIR NET [NET ...] [--positions N] [--threads N] [--bands]
#        [--counted]

import argparse
import os
import sys

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packed  # noqa: E402
import train  # noqa: E402
from model import load_net, set_threads  # noqa: E402


def bands(cache, index):
    # Fifty moves a band, the last from move 200 on.
    return np.minimum(np.asarray(cache.ply[index], np.int64) // 50, 4)


def band_name(b):
    return "%d-%d" % (50 * b, 50 * b + 49) if b < 4 else "200+"


def main(argv=None):
    p = argparse.ArgumentParser(description="Held-out figures of networks on a packed cache.")
    p.add_argument("cache", help="packed cache directory (e.g. OUT_DIR/heldout)")
    p.add_argument("nets", nargs="+", help="weights files or checkpoints")
    p.add_argument("--positions", type=int, default=0, help="a fixed random subset of this many positions")
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--bands", action="store_true",
                   help="also the figures by move number (0-49, 50-99, ...): where the value head "
                        "falls short")
    p.add_argument("--counted", action="store_true",
                   help="also the value by move number apart for counted games (whose result "
                        "gives a margin) and the rest: MSE and how often its sign is the winner's")
    args = p.parse_args(argv)
    set_threads(args.threads)
    cache = packed.Cache(args.cache)
    index = train.heldout_subset(args.positions or len(cache), len(cache))
    results = []
    for path in args.nets:
        net = load_net(path)
        each = {}
        acc, pol, val = train.evaluate(net, train.packed_eval_batches(cache, index), per_position=each)
        print("%s: policy top-1 %.2f%%  policy loss %.4f  value MSE %.4f  (%d positions)"
              % (path, 100 * acc, pol, val, len(index)), flush=True)
        results.append((acc, pol, val))
        band = bands(cache, index)
        if args.bands:
            for b in range(5):
                part = band == b
                if part.any():
                    print("  moves %s: policy top-1 %.2f%%  policy loss %.4f  value MSE %.4f  (%d positions)"
                          % (band_name(b), 100 * np.mean(each["hit"][part]),
                             np.mean(each["policy"][part], dtype=np.float64),
                             value_mse(each, part), part.sum()), flush=True)
        if args.counted:
            counted_bands(each, band, cache, index)
    return results


def value_mse(each, part):
    return np.mean((each["value"][part].astype(np.float64) - each["z"][part]) ** 2)


def counted_bands(each, band, cache, index):
    # A close counted game is one the board alone may not decide (komi and rules vary across the
    # collection), so the value's shortfall there is told apart from the resigned games'.
    counted = ~np.isnan(np.asarray(cache.margin[index], np.float32))
    v, z = each["value"], each["z"]
    for b in range(5):
        for name, games in (("counted", counted), ("other", ~counted)):
            part = (band == b) & games
            if part.any():
                print("  moves %s %s: value MSE %.4f  sign right %.1f%%  (%d positions)"
                      % (band_name(b), name, value_mse(each, part),
                         100 * np.mean(np.sign(v[part]) == z[part]), part.sum()), flush=True)


if __name__ == "__main__":
    main()
