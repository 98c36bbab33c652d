#!/usr/bin/python3
# Trains the policy/value network on training chunk files and exports an engine weights file.
# Usage: training/train.py --chunks 'DIR/*.gz' --steps 20000 --export net.txt.gz
# Held-out chunk files give the accuracy figures; checkpoints make a run resumable.

import argparse
import glob
import math
import os
import random
import sys
import time
import zlib
from multiprocessing import Pool

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chunks  # noqa: E402
from model import Net, export_weights  # noqa: E402


def _load_one(job):
    path, cache_dir, keep = job
    # The sample drawn from a file depends only on its name, so reruns and resumes see the same data.
    seed = zlib.crc32(os.path.basename(path).encode())
    if cache_dir:
        cached = os.path.join(cache_dir, "%s.%g.npz" % (os.path.basename(path), keep))
        if os.path.exists(cached) and os.path.getmtime(cached) >= os.path.getmtime(path):
            return chunks.Positions.load(cached)
    pos = chunks.read_chunk(path, keep, seed)
    if cache_dir:
        tmp = cached + ".tmp.npz"
        pos.save(tmp)
        os.replace(tmp, cached)
    return pos


def load_positions(files, workers=4, cache_dir=None, keep=1.0):
    """Reads chunk files (in parallel) into one Positions set, in the order of files."""
    if cache_dir:
        os.makedirs(cache_dir, exist_ok=True)
    jobs = [(f, cache_dir, keep) for f in files]
    if workers > 1 and len(files) > 1:
        with Pool(min(workers, len(files))) as pool:
            parts = pool.map(_load_one, jobs, chunksize=4)
    else:
        parts = [_load_one(j) for j in jobs]
    return chunks.Positions.concat(parts)


def make_batch(pos, index, rng, augment=True):
    """Network-oriented tensors for the positions at index: inputs [B, 18, 19, 19], target
    probabilities [B, 362], results [B]. Each position gets its own random symmetry."""
    inputs = chunks.input_planes(pos.planes[index], pos.white[index])
    probs = pos.probs[index].astype(np.float32)
    if augment:
        sym = rng.integers(0, 8, size=len(index))
        inputs, probs = chunks.apply_symmetry(inputs, probs, sym)
    x = torch.from_numpy(np.ascontiguousarray(inputs)).view(-1, 18, 19, 19)
    return x, torch.from_numpy(np.ascontiguousarray(probs)), torch.from_numpy(
        pos.results[index].astype(np.float32))


def losses(net, x, probs, z, value_only=False):
    logits, v = net(x, value_only)
    policy = -(probs * F.log_softmax(logits, dim=1)).sum(1).mean()
    value = F.mse_loss(v, z)
    return logits, policy, value


def evaluate(net, pos, batch_size=512):
    """Held-out figures in inference mode, symmetry 0: policy top-1 accuracy (the network's
    first choice is the target's most probable move), policy cross-entropy, value MSE."""
    net.eval()
    n = len(pos)
    correct = 0
    pol_sum = 0.0
    val_sum = 0.0
    with torch.no_grad():
        for start in range(0, n, batch_size):
            index = np.arange(start, min(n, start + batch_size))
            x, probs, z = make_batch(pos, index, None, augment=False)
            logits, policy, value = losses(net, x, probs, z)
            correct += (logits.argmax(1) == probs.argmax(1)).sum().item()
            pol_sum += policy.item() * len(index)
            val_sum += value.item() * len(index)
    return correct / max(n, 1), pol_sum / max(n, 1), val_sum / max(n, 1)


def learning_rate(args, step):
    """Linear warm-up, then cosine decay to a tenth of a percent of the peak."""
    if step < args.warmup:
        return args.lr * (step + 1) / args.warmup
    t = (step - args.warmup) / max(1, args.steps - args.warmup)
    return args.lr * (0.001 + 0.999 * 0.5 * (1 + math.cos(math.pi * min(1.0, t))))


def split_files(files, heldout_files, heldout_chunks, seed):
    files = sorted(set(files) - set(heldout_files))
    heldout = sorted(heldout_files)
    if heldout_chunks and not heldout:
        shuffled = files[:]
        random.Random(seed).shuffle(shuffled)
        heldout = sorted(shuffled[:heldout_chunks])
        files = sorted(shuffled[heldout_chunks:])
    return files, heldout


def save_checkpoint(path, net, opt, step, args, rng):
    state = {
        "model": net.state_dict(),
        "optimizer": opt.state_dict(),
        "step": step,
        "blocks": args.blocks,
        "channels": args.channels,
        "numpy_rng": rng.bit_generator.state,
        "torch_rng": torch.get_rng_state(),
    }
    tmp = path + ".tmp"
    torch.save(state, tmp)
    os.replace(tmp, path)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Train the policy/value network on training chunks.")
    p.add_argument("--chunks", action="append", required=True,
                   help="glob of chunk files (.gz); may be given several times")
    p.add_argument("--heldout", action="append", default=[],
                   help="glob of held-out chunk files; default: --heldout-chunks of the input")
    p.add_argument("--heldout-chunks", type=int, default=1,
                   help="number of input chunk files kept out of training when --heldout is not given")
    p.add_argument("--max-files", type=int, default=0, help="use at most this many training chunk files")
    p.add_argument("--sample", type=float, default=1.0,
                   help="share of each file's positions to use (drawn at random, fixed per file)")
    p.add_argument("--cache", help="directory for parsed chunk caches (.npz)")
    p.add_argument("--blocks", type=int, default=6)
    p.add_argument("--channels", type=int, default=64)
    p.add_argument("--steps", type=int, default=10000, help="total optimiser steps")
    p.add_argument("--batch-size", type=int, default=256)
    p.add_argument("--lr", type=float, default=0.05)
    p.add_argument("--warmup", type=int, default=200)
    p.add_argument("--momentum", type=float, default=0.9)
    p.add_argument("--optimizer", choices=("sgd", "adam"), default="sgd")
    p.add_argument("--l2", type=float, default=1e-4, help="L2 penalty on convolution and dense weights")
    p.add_argument("--value-weight", type=float, default=1.0, help="weight of the value MSE in the loss")
    p.add_argument("--threads", type=int, default=min(8, os.cpu_count() or 1))
    p.add_argument("--workers", type=int, default=4, help="processes for reading chunk files")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--report-every", type=int, default=100)
    p.add_argument("--eval-every", type=int, default=1000)
    p.add_argument("--eval-positions", type=int, default=20000)
    p.add_argument("--init-from", help="start from the network of this checkpoint (not its optimiser or step)")
    p.add_argument("--value-only", action="store_true",
                   help="train only the value head; the rest keeps its weights and batch-norm statistics")
    p.add_argument("--reset-value-head", action="store_true", help="start the value head from fresh weights")
    p.add_argument("--checkpoint", help="checkpoint file, written every --checkpoint-every steps")
    p.add_argument("--checkpoint-every", type=int, default=1000)
    p.add_argument("--resume", action="store_true", help="continue from --checkpoint when it exists")
    p.add_argument("--export", help="weights file written at the end (.gz compresses)")
    p.add_argument("--until", type=int, default=0,
                   help="stop (checkpoint and export) at this step; the schedule still spans --steps")
    p.add_argument("--max-minutes", type=float, default=0,
                   help="stop (checkpoint and export) after this many minutes of training")
    args = p.parse_args(argv)
    if args.resume and not args.checkpoint:
        p.error("--resume needs --checkpoint")
    return args


def main(argv=None):
    args = parse_args(argv)
    torch.set_num_threads(args.threads)
    files = sorted({f for g in args.chunks for f in glob.glob(g)})
    held = sorted({f for g in args.heldout for f in glob.glob(g)})
    if not files:
        sys.exit("train.py: no chunk files match %s" % args.chunks)
    train_files, held_files = split_files(files, held, args.heldout_chunks, args.seed)
    if args.max_files:
        train_files = train_files[:args.max_files]
    if not train_files:
        sys.exit("train.py: no chunk files left for training")

    t0 = time.time()
    train = load_positions(train_files, args.workers, args.cache, args.sample)
    heldout = load_positions(held_files, args.workers, args.cache, args.sample) if held_files else None
    if heldout is not None and len(heldout) > args.eval_positions:
        pick = np.random.default_rng(args.seed).choice(len(heldout), args.eval_positions, replace=False)
        heldout = heldout.subset(np.sort(pick))
    print("loaded %d training positions from %d files, %d held-out from %d files in %.1f s"
          % (len(train), len(train_files), len(heldout) if heldout else 0, len(held_files),
             time.time() - t0), flush=True)
    if len(train) == 0:
        sys.exit("train.py: the training chunks hold no positions")

    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    net = Net(args.blocks, args.channels)
    if args.init_from:
        state = torch.load(args.init_from)
        if (state["blocks"], state["channels"]) != (args.blocks, args.channels):
            sys.exit("train.py: %s holds a %dx%d network, asked for %dx%d"
                     % (args.init_from, state["blocks"], state["channels"], args.blocks, args.channels))
        net.load_state_dict(state["model"])
        print("started from the weights of %s (step %d)" % (args.init_from, state["step"]), flush=True)
    if args.reset_value_head:
        for m in net.value_head():
            for sub in m.modules():
                if hasattr(sub, "reset_parameters"):
                    sub.reset_parameters()
    net.set_training(args.value_only)
    trainable = [p for p in net.parameters() if p.requires_grad]
    if args.optimizer == "adam":
        opt = torch.optim.Adam(trainable, lr=args.lr)
    else:
        opt = torch.optim.SGD(trainable, lr=args.lr, momentum=args.momentum, nesterov=True)
    step = 0
    if args.resume and os.path.exists(args.checkpoint):
        state = torch.load(args.checkpoint)
        if (state["blocks"], state["channels"]) != (args.blocks, args.channels):
            sys.exit("train.py: checkpoint holds a %dx%d network, asked for %dx%d"
                     % (state["blocks"], state["channels"], args.blocks, args.channels))
        net.load_state_dict(state["model"])
        opt.load_state_dict(state["optimizer"])
        step = state["step"]
        rng.bit_generator.state = state["numpy_rng"]
        torch.set_rng_state(state["torch_rng"])
        print("resumed from %s at step %d" % (args.checkpoint, step), flush=True)
    print("network %d blocks x %d channels, %d parameters"
          % (args.blocks, args.channels, sum(p.numel() for p in net.parameters())), flush=True)

    l2_terms = net.l2_terms()
    start_time = time.time()
    window_time = start_time
    window = [0.0, 0.0, 0]
    while step < args.steps:
        index = rng.integers(0, len(train), size=args.batch_size)
        x, probs, z = make_batch(train, index, rng)
        for group in opt.param_groups:
            group["lr"] = learning_rate(args, step)
        _, policy, value = losses(net, x, probs, z, args.value_only)
        l2 = sum((w * w).sum() for w in l2_terms)
        loss = policy + args.value_weight * value + args.l2 * l2
        opt.zero_grad(set_to_none=True)
        loss.backward()
        opt.step()
        step += 1
        window[0] += policy.item()
        window[1] += value.item()
        window[2] += 1
        if step % args.report_every == 0 or step == args.steps:
            now = time.time()
            print("step %d  %.0f pos/s  policy %.4f  value %.4f  l2 %.2f  lr %.5f"
                  % (step, window[2] * args.batch_size / max(now - window_time, 1e-9),
                     window[0] / window[2], window[1] / window[2], l2.item(),
                     learning_rate(args, step - 1)), flush=True)
            window_time = now
            window = [0.0, 0.0, 0]
        out_of_time = ((args.max_minutes and time.time() - start_time > args.max_minutes * 60)
                       or step == args.until)
        if heldout is not None and (step % args.eval_every == 0 or step == args.steps or out_of_time):
            acc, pol, val = evaluate(net, heldout)
            net.set_training(args.value_only)
            print("held-out at step %d: policy top-1 %.2f%%  policy loss %.4f  value MSE %.4f  (%d positions)"
                  % (step, 100 * acc, pol, val, len(heldout)), flush=True)
        if args.checkpoint and (step % args.checkpoint_every == 0 or step == args.steps or out_of_time):
            save_checkpoint(args.checkpoint, net, opt, step, args, rng)
        if out_of_time:
            print("stopping at step %d after %.1f minutes" % (step, (time.time() - start_time) / 60),
                  flush=True)
            break

    if args.export:
        net.eval()
        export_weights(net, args.export)
        print("wrote %s" % args.export, flush=True)
    return net


if __name__ == "__main__":
    main()
