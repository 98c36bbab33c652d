#!/usr/bin/python3
# Makes a deeper network out of a trained checkpoint: the new residual blocks are spread through
# the tower and start as the identity (the last batch norm's scale and shift at zero), so the
# deeper network begins with exactly the old one's outputs and training adds to what it knew.
# `train.py --init-from OUT --blocks N` trains on from it.

import argparse
import sys

import torch

from model import Net


def old_block_places(old, new):
    """Where each of the old blocks goes in the new tower, in order, spread evenly."""
    return [i * new // old for i in range(old)]


def deepen(state, blocks, seed=0):
    """The checkpoint state with its tower grown to `blocks` blocks."""
    old = state["blocks"]
    if blocks < old:
        raise ValueError("the checkpoint has %d blocks, more than %d" % (old, blocks))
    torch.manual_seed(seed)
    net = Net(blocks, state["channels"], aux=state.get("aux", False), ownership=state.get("ownership", False))
    model = net.state_dict()
    places = old_block_places(old, blocks)
    for key, t in state["model"].items():
        if key.startswith("tower."):
            index, rest = key[len("tower."):].split(".", 1)
            key = "tower.%d.%s" % (places[int(index)], rest)
        if key not in model or model[key].shape != t.shape:
            raise ValueError("the checkpoint's %s does not fit the network" % key)
        model[key] = t.clone()
    for i in sorted(set(range(blocks)) - set(places)):
        # Zero output from the second convolution's batch norm: the block adds nothing to its
        # input, and its scale still takes a gradient, so it learns from the first step.
        model["tower.%d.b.bn.weight" % i].zero_()
        model["tower.%d.b.bn.bias" % i].zero_()
    return {"model": model, "step": state["step"], "aux": state.get("aux", False),
            "ownership": state.get("ownership", False), "blocks": blocks, "channels": state["channels"]}


def main(argv=None):
    p = argparse.ArgumentParser(description="Grow a checkpoint's tower with blocks that start as the identity.")
    p.add_argument("out", help="checkpoint written (for train.py --init-from with --blocks)")
    p.add_argument("checkpoint")
    p.add_argument("--blocks", type=int, required=True, help="residual blocks of the new network")
    p.add_argument("--seed", type=int, default=0, help="seed of the new blocks' convolutions")
    args = p.parse_args(argv)
    try:
        state = deepen(torch.load(args.checkpoint), args.blocks, args.seed)
    except (OSError, ValueError, KeyError, RuntimeError) as e:
        sys.exit("deepen.py: %s" % e)
    torch.save(state, args.out)
    print("grew %s to %d blocks into %s" % (args.checkpoint, args.blocks, args.out))


if __name__ == "__main__":
    main()
