#!/usr/bin/python3
# Averages the weights of checkpoints of one network shape into a new checkpoint, which
# `train.py --init-from OUT --steps 0 --recalibrate N --export NET` turns into a weights file.
# Runs that each end their learning-rate schedule near zero land in nearby minima; their mean
# often generalises better than any one of them.

import argparse
import sys

import torch


def average(states):
    """The mean of the checkpoints' model tensors; batch-norm statistics are averaged too, but
    they should be recomputed for the averaged weights before use."""
    first = states[0]
    for s in states[1:]:
        for key in ("blocks", "channels", "aux", "ownership"):
            if s.get(key) != first.get(key):
                raise ValueError("checkpoints differ in %s: %s against %s" % (key, first.get(key), s.get(key)))
        if s["model"].keys() != first["model"].keys():
            raise ValueError("checkpoints hold different tensors")
    model = {}
    for key, t in first["model"].items():
        if t.is_floating_point():
            model[key] = sum(s["model"][key].double() for s in states).div(len(states)).to(t.dtype)
        else:
            model[key] = t.clone()  # counters such as num_batches_tracked
    return {"model": model, "step": max(s["step"] for s in states), "aux": first.get("aux", False),
            "ownership": first.get("ownership", False), "blocks": first["blocks"],
            "channels": first["channels"]}


def main(argv=None):
    p = argparse.ArgumentParser(description="Average the weights of checkpoints of one network shape.")
    p.add_argument("out", help="checkpoint written (for train.py --init-from)")
    p.add_argument("checkpoints", nargs="+")
    args = p.parse_args(argv)
    try:
        states = [torch.load(path) for path in args.checkpoints]
        state = average(states)
    except (OSError, ValueError, KeyError, RuntimeError) as e:
        sys.exit("average.py: %s" % e)
    torch.save(state, args.out)
    print("averaged %d checkpoints into %s" % (len(states), args.out))


if __name__ == "__main__":
    main()
