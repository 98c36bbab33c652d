#!/usr/bin/python3
# Held-out figures of weights files or checkpoints on the same positions: policy top-1 accuracy,
# policy loss and value MSE over a packed cache (every position, symmetry 0, float32).
# Usage: training/heldout.py CACHE_DIR NET [NET ...] [--positions N] [--threads N] [--bands]

import argparse
import os
import sys

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import torch  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packed  # noqa: E402
import train  # noqa: E402
from model import load_net, set_threads  # noqa: E402


def main(argv=None):
    p = argparse.ArgumentParser(description="Held-out figures of networks on a packed cache.")
    p.add_argument("cache", help="packed cache directory (e.g. OUT_DIR/heldout)")
    p.add_argument("nets", nargs="+", help="weights files or checkpoints")
    p.add_argument("--positions", type=int, default=0, help="a fixed random subset of this many positions")
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--bands", action="store_true",
                   help="also the figures by move number (0-49, 50-99, ...): where the value head "
                        "falls short")
    args = p.parse_args(argv)
    set_threads(args.threads)
    cache = packed.Cache(args.cache)
    index = train.heldout_subset(args.positions or len(cache), len(cache))
    results = []
    for path in args.nets:
        net = load_net(path)
        acc, pol, val = train.evaluate(net, train.packed_eval_batches(cache, index))
        print("%s: policy top-1 %.2f%%  policy loss %.4f  value MSE %.4f  (%d positions)"
              % (path, 100 * acc, pol, val, len(index)), flush=True)
        results.append((acc, pol, val))
        if args.bands:
            band = np.minimum(np.asarray(cache.ply[index], np.int64) // 50, 4)  # the last: 200 on
            for b in range(5):
                part = index[band == b]
                if len(part):
                    a, po, v = train.evaluate(net, train.packed_eval_batches(cache, part))
                    print("  moves %s: policy top-1 %.2f%%  policy loss %.4f  value MSE %.4f  (%d positions)"
                          % ("%d-%d" % (50 * b, 50 * b + 49) if b < 4 else "200+", 100 * a, po, v,
                             len(part)), flush=True)
    return results


if __name__ == "__main__":
    main()
