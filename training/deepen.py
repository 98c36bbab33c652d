#!/usr/bin/python3
# Makes a deeper or wider network out of a trained checkpoint: the new residual blocks are spread
# through the tower and start as the identity (the last batch norm's scale and shift at zero), and
# new channels start unread (every weight that reads one is zero), so the bigger network begins
# with exactly the old one's outputs and training adds to what it knew.
# `train.py --init-from OUT --blocks N --channels C` trains on from it.

import argparse
import sys

import torch

from model import Net


def old_block_places(old, new):
    """Where each of the old blocks goes in the new tower, in order, spread evenly."""
    return [i * new // old for i in range(old)]


def widen(model, fresh, old_channels, channels):
    """The state dict `model` of an old_channels-wide network grown into `fresh`, the state dict
    of a channels-wide one with the same blocks: the old weights keep their places, the new
    channels compute from the old ones with fresh weights and batch norms, and every weight that
    reads a new channel is zero, so nothing downstream sees them, in training and inference alike.
    Silencing the channels themselves would not do: a channel held at zero before a ReLU gets no
    gradient through it and stays dead. Unread, the zero weights take a gradient at the first step
    (the channels they read carry values) and the channels start to count from there."""
    out = {}
    for key, t in model.items():
        grown = fresh.get(key)
        if grown is None or grown.dim() != t.dim() or any(
                a != b and (a, b) != (old_channels, channels) for a, b in zip(t.shape, grown.shape)):
            raise ValueError("the checkpoint's %s does not fit the network" % key)
        grown = grown.clone()
        if grown.dim() > 1 and grown.shape[1] != t.shape[1]:
            grown[:, old_channels:] = 0
        grown[tuple(slice(0, n) for n in t.shape)] = t
        out[key] = grown
    return out


def deepen(state, blocks=None, seed=0, channels=None):
    """The checkpoint state with its tower grown to `blocks` blocks of `channels` channels (each
    by default the checkpoint's)."""
    old = state["blocks"]
    old_channels = state["channels"]
    blocks = old if blocks is None else blocks
    channels = old_channels if channels is None else channels
    if blocks < old:
        raise ValueError("the checkpoint has %d blocks, more than %d" % (old, blocks))
    if channels < old_channels:
        raise ValueError("the checkpoint has %d channels, more than %d" % (old_channels, channels))
    torch.manual_seed(seed)
    aux, ownership = state.get("aux", False), state.get("ownership", False)
    model = Net(blocks, channels, aux=aux, ownership=ownership).state_dict()
    places = old_block_places(old, blocks)
    renamed = {}
    for key, t in state["model"].items():
        if key.startswith("tower."):
            index, rest = key[len("tower."):].split(".", 1)
            key = "tower.%d.%s" % (places[int(index)], rest)
        renamed[key] = t
    model.update(widen(renamed, model, old_channels, channels))
    for i in sorted(set(range(blocks)) - set(places)):
        # Zero output from the second convolution's batch norm: the block adds nothing to its
        # input, and its scale still takes a gradient, so it learns from the first step.
        model["tower.%d.b.bn.weight" % i].zero_()
        model["tower.%d.b.bn.bias" % i].zero_()
    return {"model": model, "step": state["step"], "aux": aux, "ownership": ownership,
            "blocks": blocks, "channels": channels}


def main(argv=None):
    p = argparse.ArgumentParser(
        description="Grow a checkpoint's tower with blocks that start as the identity and channels that start unread.")
    p.add_argument("out", help="checkpoint written (for train.py --init-from with --blocks and --channels)")
    p.add_argument("checkpoint")
    p.add_argument("--blocks", type=int, help="residual blocks of the new network (default: the checkpoint's)")
    p.add_argument("--channels", type=int, help="channels of the new network (default: the checkpoint's)")
    p.add_argument("--seed", type=int, default=0, help="seed of the new blocks' convolutions")
    args = p.parse_args(argv)
    try:
        state = deepen(torch.load(args.checkpoint), args.blocks, args.seed, args.channels)
    except (OSError, ValueError, KeyError, RuntimeError) as e:
        sys.exit("deepen.py: %s" % e)
    torch.save(state, args.out)
    print("grew %s to %d blocks of %d channels into %s" % (args.checkpoint, state["blocks"], state["channels"],
                                                            args.out))


if __name__ == "__main__":
    main()
