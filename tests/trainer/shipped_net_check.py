#!/usr/bin/python3
# Checks the network the project ships: the engine loads it, its heatmap on the empty board
# equals an independent evaluation of the file, and it opens on the third or fourth line near
# a corner, as a trained network does.
# Usage: shipped_net_check.py RAVELIN_BINARY WORK_DIR   (exit 77: skipped)

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "training"))
sys.path.insert(0, HERE)

import reference  # noqa: E402
from export_check import Engine, Skip, heatmap  # noqa: E402

NET = os.path.join(ROOT, "nets", "ravelin-6x64.txt.gz")


def main():
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    engine = Engine(binary, NET, work)
    try:
        fields, winrate = heatmap(engine, 0)
    finally:
        engine.close()
    planes = np.zeros((18, 361), np.float32)
    planes[16] = 1  # black to move on the empty board
    probs, value = reference.ReferenceNet(NET).forward(planes)
    expected = 1000 * probs
    bad = (fields < np.floor(expected - 1)) | (fields > np.floor(expected + 1))
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        raise AssertionError("point %d: engine %d/1000, file evaluated here %.3f/1000" % (i, fields[i], expected[i]))
    if abs(winrate - value) > 1e-3:
        raise AssertionError("winrate %.6f in the engine, %.6f here" % (winrate, value))
    best = int(np.argmax(fields[:361]))
    x, y = best % 19, best // 19
    if min(x, 18 - x) not in (2, 3) or min(y, 18 - y) not in (2, 3):
        raise AssertionError("first choice on the empty board is (%d, %d), not a corner point" % (x, y))
    print("shipped network: first choice (%d, %d) with %.3f, pass %.3f, winrate %.3f; engine and file agree"
          % (x, y, probs[best], probs[361], value))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Skip as e:
        print("skipped: %s" % e)
        sys.exit(77)
