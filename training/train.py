#!/usr/bin/python3
# Trains the policy/value network on training chunk files or a packed cache and exports an
# engine weights file.
# Usage: training/train.py --packed DIR --steps 20000 --export net.txt.gz   (or --chunks 'DIR/*.gz')
# Held-out games give the accuracy figures; checkpoints make a run resumable.

import argparse
import glob
import math
import os
import random
import sys
import time
import zlib
from multiprocessing import Pool

# Waiting OpenMP threads sleep instead of spinning: on a shared machine spinning threads take
# cores from each other and from the batch workers. Must be set before the runtime starts.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.distributed as dist  # noqa: E402
import torch.multiprocessing as mp  # noqa: E402
import torch.nn.functional as F  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chunks  # noqa: E402
import packed  # noqa: E402
from model import Net, export_weights, load_net, load_weights, set_threads  # noqa: E402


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
    """A batch of chunk positions: inputs [B, 18, 19, 19] in network orientation, target
    probabilities [B, 362], results [B]. Each position gets its own random symmetry."""
    inputs = chunks.input_planes(pos.planes[index], pos.white[index])
    probs = pos.probs[index].astype(np.float32)
    if augment:
        sym = rng.integers(0, 8, size=len(index))
        inputs, probs = chunks.apply_symmetry(inputs, probs, sym)
    return {"x": torch.from_numpy(np.ascontiguousarray(inputs)).view(-1, 18, 19, 19),
            "probs": torch.from_numpy(np.ascontiguousarray(probs)),
            "z": torch.from_numpy(pos.results[index].astype(np.float32))}


def packed_batch(cache, index, sym, owner=None):
    x, move, reply, won, margin = packed.batch_arrays(cache, index, sym)
    batch = {"x": torch.from_numpy(x).view(-1, 18, 19, 19), "move": torch.from_numpy(move),
             "reply": torch.from_numpy(reply), "z": torch.from_numpy(won),
             "margin": torch.from_numpy(margin),
             "sym": torch.from_numpy(np.asarray(sym, np.int64))}
    if owner is not None:
        target, known = owner.batch(index, sym, cache.white[index])
        batch["owner"], batch["owner_known"] = torch.from_numpy(target), torch.from_numpy(known)
    return batch


class PackedBatches(torch.utils.data.Dataset):
    """Item k is training batch k: its positions and symmetries depend only on (seed, k), so the
    batches are the same whichever worker process builds them, and a resumed run sees the
    batches an unbroken one would. Positions are drawn uniformly from all games, so one batch
    holds about one position per game and the results it learns from are nearly independent."""

    def __init__(self, directory, batch_size, seed, owner_dir=None):
        self.directory = directory
        self.owner_dir = owner_dir
        self.batch_size = batch_size
        self.seed = seed
        self.cache = None
        self.owner = None
        self.size = len(packed.Cache(directory))

    def __len__(self):
        return 1 << 40

    def __getitem__(self, k):
        if self.cache is None:
            self.cache = packed.Cache(self.directory)
            if self.owner_dir:
                self.owner = packed.Ownership(self.owner_dir, self.cache, check=False)
        rng = np.random.default_rng(np.append(self.seed, k))
        index = np.sort(rng.integers(0, self.size, size=self.batch_size))
        return packed_batch(self.cache, index, rng.integers(0, 8, size=self.batch_size), self.owner)


def packed_loader(directory, batch_size, seed, first, workers, owner_dir=None):
    data = PackedBatches(directory, batch_size, seed, owner_dir)
    if workers <= 0:
        return (data[k] for k in range(first, 1 << 40))
    return iter(torch.utils.data.DataLoader(
        data, batch_size=None, sampler=range(first, 1 << 40), num_workers=workers,
        prefetch_factor=4, persistent_workers=False))


# Points of final margin at which the blended value target reaches tanh(1) of a win.
MARGIN_SCALE = 10.0


def blend_margin(batch, share):
    """The batch with its value target moved a share of the way from the result towards
    tanh(margin / MARGIN_SCALE) wherever the margin is known: a half-point win counts less
    than a sixty-point one, a finer signal than won or lost."""
    if share <= 0 or "margin" not in batch:
        return batch
    margin = batch["margin"]
    known = ~torch.isnan(margin)
    soft = torch.tanh(torch.nan_to_num(margin) / MARGIN_SCALE)
    batch["z"] = torch.where(known, (1 - share) * batch["z"] + share * soft, batch["z"])
    return batch


# SYMMETRY[s][i]: the board point that network point i reads under symmetry s; INVERSE[s][p]:
# the network point that reads board point p.
SYMMETRY = torch.from_numpy(np.asarray(chunks.SYMMETRY, np.int64))
INVERSE = torch.from_numpy(packed.INVERSE[:, :chunks.NUM_POINTS].copy())


def distill(batch, teacher, symmetries, policy_share, value_share):
    """The batch with its targets moved a share of the way towards the teacher's, the mean of
    its outputs over the given symmetries of each position. A network's answers differ from one
    symmetry of a position to the next, and their mean predicts the games better than any one
    of them, so it is a target a network of the same size can still learn from."""
    x = batch["x"].flatten(2)
    b = x.shape[0]
    student = INVERSE[batch["sym"]]  # [B, 361]: the batch's point that reads board point p
    probs = torch.zeros(b, chunks.NUM_MOVES)
    value = torch.zeros(b)
    with torch.no_grad():
        for t in symmetries:
            # Teacher point i reads board point SYMMETRY[t][i], which the batch holds at
            # point at[:, i]; the teacher's answer for point i is the batch's for at[:, i].
            at = student[:, SYMMETRY[int(t)]]
            xt = torch.gather(x, 2, at[:, None, :].expand(-1, x.shape[1], -1))
            logits, v = teacher(xt.view_as(batch["x"]))[:2]
            p = torch.softmax(logits.float(), 1)
            probs[:, :chunks.NUM_POINTS].scatter_add_(1, at, p[:, :chunks.NUM_POINTS])
            probs[:, chunks.NUM_POINTS] += p[:, chunks.NUM_POINTS]
            value += v.float()
    probs /= len(symmetries)
    value /= len(symmetries)
    hard = F.one_hot(batch["move"], chunks.NUM_MOVES).float()
    batch["probs"] = (1 - policy_share) * hard + policy_share * probs
    batch["z"] = (1 - value_share) * batch["z"] + value_share * value
    return batch


def ownership_loss(owner, batch):
    """Mean squared error per point of the ownership against the targets, over the positions
    whose game has one (zero, with a gradient, when none has)."""
    known = batch["owner_known"]
    if not known.any():
        return owner.sum() * 0
    return F.mse_loss(owner[known], batch["owner"][known])


def losses(net, batch, value_only=False, aux=False, bf16=False, ownership=False):
    """Policy cross-entropy, value MSE and, with aux, the reply cross-entropy and the margin
    loss (Huber on tens of points, over positions whose result gives a margin); with ownership,
    the ownership loss. The extra dict also carries the value output itself ("v") and each
    position's policy loss ("policy_each")."""
    with torch.autocast("cpu", dtype=torch.bfloat16, enabled=bf16):
        out = net(batch["x"], value_only, with_aux=aux, with_owner=ownership)
    logits, v = out[0].float(), out[1].float()
    each = position_policy_loss(logits, batch)
    policy = each.mean()
    value = F.mse_loss(v, batch["z"])
    extra = {"v": v.detach(), "policy_each": each.detach()}
    if aux:
        reply, margin = out[2].float(), out[3].float()
        extra["reply"] = F.cross_entropy(reply, batch["reply"], ignore_index=-1)
        known = ~torch.isnan(batch["margin"])
        if known.any():
            extra["margin"] = F.smooth_l1_loss(margin[known], batch["margin"][known] / 10)
        else:
            extra["margin"] = margin.sum() * 0
    if ownership:
        extra["owner"] = ownership_loss(out[-1].float(), batch)
    return logits, policy, value, extra


def targets(batch):
    return batch["probs"].argmax(1) if "probs" in batch else batch["move"]


def evaluate(net, batches, world=1, per_position=None):
    """Held-out figures in inference mode and float32, symmetry 0: policy top-1 accuracy (the
    network's first choice is the move played, or the target's most probable move), policy
    cross-entropy, value MSE. With several ranks each passes its own share of the batches and the
    sums are added, so the figures are those of the whole set and no rank idles meanwhile.
    Given a dict, per_position also receives each position's hit, policy loss, value and result
    in the batches' order, so figures over parts of the set need no second pass."""
    net.eval()
    n = correct = 0
    pol_sum = val_sum = 0.0
    kept = {"hit": [], "policy": [], "value": [], "z": []}
    with torch.no_grad():
        for batch in batches:
            logits, policy, value, extra = losses(net, batch)
            b = len(batch["z"])
            hit = logits.argmax(1) == targets(batch)
            correct += hit.sum().item()
            pol_sum += policy.item() * b
            val_sum += value.item() * b
            n += b
            if per_position is not None:
                kept["hit"].append(hit.numpy())
                kept["policy"].append(extra["policy_each"].numpy())
                kept["value"].append(extra["v"].numpy())
                kept["z"].append(batch["z"].numpy())
    if per_position is not None:
        for key, parts in kept.items():
            per_position[key] = np.concatenate(parts) if parts else np.zeros(0, np.float32)
    if world > 1:
        sums = torch.tensor([correct, pol_sum, val_sum, n], dtype=torch.float64)
        dist.all_reduce(sums)
        correct, pol_sum, val_sum, n = sums.tolist()
    return correct / max(n, 1), pol_sum / max(n, 1), val_sum / max(n, 1)


def position_policy_loss(logits, batch):
    if "probs" in batch:
        return -(batch["probs"] * F.log_softmax(logits, dim=1)).sum(1)
    return F.cross_entropy(logits, batch["move"], reduction="none")


def chunk_eval_batches(pos, batch_size=512, rank=0, world=1):
    for start in range(rank * batch_size, len(pos), world * batch_size):
        yield make_batch(pos, np.arange(start, min(len(pos), start + batch_size)), None, augment=False)


def heldout_subset(count, size):
    """The held-out positions evaluated: a fixed random subset of count of size, whatever the
    run's --seed, so the figures of every run and of heldout.py are on the same positions."""
    if count >= size:
        return np.arange(size)
    return np.sort(np.random.default_rng(1).choice(size, count, replace=False))


def packed_eval_batches(cache, index, batch_size=512, rank=0, world=1):
    for start in range(rank * batch_size, len(index), world * batch_size):
        part = index[start:start + batch_size]
        yield packed_batch(cache, part, np.zeros(len(part), np.int64))


def learning_rate(args, step, minutes=0.0):
    """Linear warm-up, then cosine decay to a tenth of a percent of the peak, over --steps or,
    with --schedule-minutes, over that much training time (so a run bounded by time on a
    machine of varying load still ends its decay)."""
    if step < args.warmup:
        return args.lr * (step + 1) / args.warmup
    if args.schedule_minutes:
        t = minutes / args.schedule_minutes
    else:
        t = (step - args.warmup) / max(1, args.steps - args.warmup)
    return args.lr * (0.001 + 0.999 * 0.5 * (1 + math.cos(math.pi * min(1.0, t))))


def split_files(files, heldout_files, heldout_chunks):
    """Training and held-out chunk files. The held-out pick is fixed (seed 1, the default
    --seed), not the run's --seed: a run that goes on from another with a new seed must not
    train on the other's held-out games."""
    files = sorted(set(files) - set(heldout_files))
    heldout = sorted(heldout_files)
    if heldout_chunks and not heldout:
        shuffled = files[:]
        random.Random(1).shuffle(shuffled)
        heldout = sorted(shuffled[:heldout_chunks])
        files = sorted(shuffled[heldout_chunks:])
    return files, heldout


def param_groups(net, trainable, aux_scale):
    """One optimiser group, or with aux_scale != 1 two: the training-only outputs' weights in a
    group of their own at aux_scale times the rate. Either way the groups hold the parameters in
    the order of net.parameters(), so that a checkpoint's optimiser state maps onto them."""
    aux = {id(p) for m in net.training_only_outputs() for p in m.parameters()}
    if aux_scale == 1 or not any(id(p) in aux for p in trainable):
        return [{"params": trainable, "lr_scale": 1.0}]
    main = [p for p in trainable if id(p) not in aux]
    rest = [p for p in trainable if id(p) in aux]
    assert [id(p) for p in trainable] == [id(p) for p in main + rest], \
        "training-only outputs must come last"
    return [{"params": main, "lr_scale": 1.0}, {"params": rest, "lr_scale": aux_scale}]


def load_optimizer(opt, saved):
    """Loads a checkpoint's optimiser state into opt, whose groups may split or join the saved
    ones (a run resumed with another --aux-lr-scale); each group keeps its own rate scale."""
    scales = [g["lr_scale"] for g in opt.param_groups]
    if len(saved["param_groups"]) != len(opt.param_groups):
        order = [i for g in saved["param_groups"] for i in g["params"]]
        if len(order) != sum(len(g["params"]) for g in opt.param_groups):
            raise ValueError("the checkpoint's optimiser holds another set of parameters")
        regrouped, at = [], 0
        for g in opt.param_groups:
            n = len(g["params"])
            regrouped.append(dict(saved["param_groups"][0], params=order[at:at + n]))
            at += n
        saved = dict(saved, param_groups=regrouped)
    opt.load_state_dict(saved)
    for g, scale in zip(opt.param_groups, scales):
        g["lr_scale"] = scale


def save_checkpoint(path, net, opt, step, args, rng, minutes=0.0):
    state = {
        "model": net.state_dict(),
        "optimizer": opt.state_dict(),
        "step": step,
        "minutes": minutes,
        "aux": args.aux,
        "ownership": bool(args.ownership),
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
    p.add_argument("--chunks", action="append", default=[],
                   help="glob of chunk files (.gz); may be given several times")
    p.add_argument("--packed", help="packed cache directory (training/packed.py) with train/ and heldout/")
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
    p.add_argument("--steps", type=int, default=None,
                   help="total optimiser steps (default 10000; with --schedule-minutes no limit, "
                        "the run ends with its schedule, or by --max-minutes or --until)")
    p.add_argument("--batch-size", type=int, default=256)
    p.add_argument("--lr", type=float, default=0.05)
    p.add_argument("--warmup", type=int, default=200)
    p.add_argument("--momentum", type=float, default=0.9)
    p.add_argument("--optimizer", choices=("sgd", "adam"), default="sgd")
    p.add_argument("--l2", type=float, default=1e-4, help="L2 penalty on convolution and dense weights")
    p.add_argument("--value-weight", type=float, default=1.0, help="weight of the value MSE in the loss")
    p.add_argument("--threads", type=int, default=0,
                   help="threads for the network; 0 takes the cores the load average leaves free, at most 8")
    p.add_argument("--workers", type=int, default=4,
                   help="processes reading chunk files, or building batches from a packed cache")
    p.add_argument("--recalibrate", type=int, default=0,
                   help="before the final export, recompute the batch-norm statistics as a plain mean "
                        "over this many training batches (the running averages of the last batches "
                        "move the value output from one checkpoint to the next)")
    p.add_argument("--keep-better", action="store_true",
                   help="with --recalibrate: export whichever statistics, the running averages or the "
                        "recomputed means, give the lower held-out loss (policy loss + value-weight x "
                        "value MSE)")
    p.add_argument("--ranks", type=int, default=1,
                   help="training processes sharing each batch (packed cache only): each computes the "
                        "gradient of batch-size / ranks positions on --threads threads and the gradients "
                        "are averaged; one thread per process uses cores better than many in one")
    p.add_argument("--bf16", action="store_true", help="bfloat16 autocast for training (export stays float32)")
    p.add_argument("--aux", action="store_true",
                   help="train the reply and margin outputs too (packed cache only; not exported)")
    p.add_argument("--reply-weight", type=float, default=0.15)
    p.add_argument("--aux-lr-scale", type=float, default=1.0, metavar="S",
                   help="the reply, margin and ownership outputs' own weights learn at S times "
                        "the rate (their pull on the trunk stays set by their loss weights): at a "
                        "low rate a fresh reply output, scaled down by --reply-weight, hardly "
                        "moves")
    p.add_argument("--margin-weight", type=float, default=0.1)
    p.add_argument("--margin-blend", type=float, default=0.0, metavar="A",
                   help="value target (1 - A) * result + A * tanh(margin / %g points) where the game's "
                        "result gives a margin (packed cache only); held-out figures stay against the "
                        "result" % MARGIN_SCALE)
    p.add_argument("--ownership", metavar="DIR",
                   help="train the ownership output too (not exported) from the targets in DIR "
                        "(training/ownership.py; DIR/train and DIR/heldout match --packed's)")
    p.add_argument("--ownership-weight", type=float, default=0.15,
                   help="weight of the ownership loss (mean squared error per point)")
    p.add_argument("--value-dropout", type=float, default=0.0, metavar="P",
                   help="drop this share of the value head's 256 hidden units in training (the "
                        "margin output reads them too); held-out figures and the export use all")
    p.add_argument("--value-trunk-grad", type=float, default=1.0, metavar="G",
                   help="share of the value head's gradient (value and margin losses) that "
                        "reaches the trunk; the head itself learns at the full rate")
    p.add_argument("--teacher", metavar="NET",
                   help="distil from this network (weights file or checkpoint, kept fixed): the "
                        "targets move towards its outputs averaged over symmetries of each "
                        "position (packed cache only); held-out figures stay against the games")
    p.add_argument("--teacher-symmetries", type=int, default=8, metavar="K",
                   help="symmetries the teacher averages over, drawn afresh for each batch "
                        "(1 to 8)")
    p.add_argument("--distill-policy", type=float, default=0.75, metavar="A",
                   help="policy target (1 - A) * move played + A * teacher's policy")
    p.add_argument("--distill-value", type=float, default=0.5, metavar="B",
                   help="value target (1 - B) * result + B * teacher's value")
    p.add_argument("--schedule-minutes", type=float, default=0,
                   help="decay the learning rate over this much training time instead of --steps")
    p.add_argument("--init-weights", help="start from a weights file (version 1), batch norm as identity")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--report-every", type=int, default=100)
    p.add_argument("--eval-every", type=int, default=1000)
    p.add_argument("--eval-positions", type=int, default=20000)
    p.add_argument("--eval-batch", type=int, default=512,
                   help="positions in a held-out batch; the ranks share the batches out")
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
    if args.steps is None:
        # A run scheduled by time must not stop short of its anneal at a step count nobody gave.
        args.steps = sys.maxsize if args.schedule_minutes else 10000
    if args.resume and not args.checkpoint:
        p.error("--resume needs --checkpoint")
    if args.eval_batch < 1:
        p.error("--eval-batch must be at least 1")
    if bool(args.chunks) == bool(args.packed):
        p.error("give either --chunks or --packed")
    if args.aux and not args.packed:
        p.error("--aux needs --packed")
    if args.ownership and not args.packed:
        p.error("--ownership needs --packed")
    if not 0 <= args.margin_blend <= 1:
        p.error("--margin-blend must be between 0 and 1")
    if not 0 <= args.value_dropout < 1:
        p.error("--value-dropout must be at least 0 and below 1")
    if not 0 <= args.value_trunk_grad <= 1:
        p.error("--value-trunk-grad must be between 0 and 1")
    if args.margin_blend and not args.packed:
        p.error("--margin-blend needs --packed")
    if args.teacher and not args.packed:
        p.error("--teacher needs --packed")
    if not 1 <= args.teacher_symmetries <= 8:
        p.error("--teacher-symmetries must be between 1 and 8")
    for name in ("distill_policy", "distill_value"):
        if not 0 <= getattr(args, name) <= 1:
            p.error("--%s must be between 0 and 1" % name.replace("_", "-"))
    if args.ranks < 1 or args.batch_size % args.ranks:
        p.error("--ranks must be at least 1 and divide --batch-size")
    if args.ranks > 1 and not args.packed:
        p.error("--ranks needs --packed")
    if args.keep_better and not args.recalibrate:
        p.error("--keep-better needs --recalibrate")
    return args


def has_bf16_instructions():
    """Whether the processor computes in bfloat16 natively; elsewhere autocast emulates it."""
    try:
        with open("/proc/cpuinfo") as f:
            flags = f.read()
    except OSError:
        return True  # cannot tell; let the user's choice stand without a warning
    return "avx512_bf16" in flags or "amx_bf16" in flags


def free_cores(limit=8):
    """Cores the 1-minute load average leaves idle, at least 1 and at most limit."""
    try:
        load = os.getloadavg()[0]
    except OSError:
        load = 0.0
    return max(1, min(limit, int((os.cpu_count() or 1) - load + 0.5)))


def load_data(args, rank=0):
    """(training batches from a step, held-out batches) for the chosen source, and a note. Rank r
    of several draws its own share of each batch from a seed of its own."""
    t0 = time.time()
    if args.packed:
        train_dir = os.path.join(args.packed, "train")
        held = packed.Cache(os.path.join(args.packed, "heldout"))
        size = len(packed.Cache(train_dir))
        pick = heldout_subset(args.eval_positions, len(held))
        note = "packed cache %s: %d training positions, %d held-out (%d evaluated)" % (
            args.packed, size, len(held), len(pick))
        owner_dir = None
        if args.ownership:
            owner_dir = os.path.join(args.ownership, "train")
            try:
                owner = packed.Ownership(owner_dir, packed.Cache(train_dir))
            except (OSError, ValueError) as e:
                sys.exit("train.py: %s" % e)
            note += "; ownership targets for %d of %d games" % (np.count_nonzero(owner.counted),
                                                                 len(owner.counted))

        seed = args.seed if rank == 0 else [args.seed, rank]

        def batches(first, rng):
            return packed_loader(train_dir, args.batch_size // args.ranks, seed, first, args.workers,
                                 owner_dir)

        return batches, lambda r=0, w=1: packed_eval_batches(held, pick, args.eval_batch, r, w), note
    files = sorted({f for g in args.chunks for f in glob.glob(g)})
    held = sorted({f for g in args.heldout for f in glob.glob(g)})
    if not files:
        sys.exit("train.py: no chunk files match %s" % args.chunks)
    train_files, held_files = split_files(files, held, args.heldout_chunks)
    if args.max_files:
        train_files = train_files[:args.max_files]
    if not train_files:
        sys.exit("train.py: no chunk files left for training")
    train = load_positions(train_files, args.workers, args.cache, args.sample)
    heldout = load_positions(held_files, args.workers, args.cache, args.sample) if held_files else None
    if heldout is not None and len(heldout) > args.eval_positions:
        heldout = heldout.subset(heldout_subset(args.eval_positions, len(heldout)))
    note = "loaded %d training positions from %d files, %d held-out from %d files in %.1f s" % (
        len(train), len(train_files), len(heldout) if heldout else 0, len(held_files), time.time() - t0)
    if len(train) == 0:
        sys.exit("train.py: the training chunks hold no positions")

    def batches(first, rng):
        while True:
            yield make_batch(train, rng.integers(0, len(train), size=args.batch_size), rng)

    return batches, ((lambda r=0, w=1: chunk_eval_batches(heldout, args.eval_batch, r, w))
                     if heldout is not None else None), note


def first_batch(batches, rng):
    return next(batches(0, np.random.default_rng(rng)))["x"]


def average_gradients(params, world):
    """The mean over the ranks of every parameter's gradient (a missing one counts as zero)."""
    grads = [p.grad if p.grad is not None else torch.zeros_like(p) for p in params]
    flat = torch.cat([g.reshape(-1) for g in grads])
    dist.all_reduce(flat)
    flat /= world
    at = 0
    for p, g in zip(params, grads):
        n = g.numel()
        if p.grad is None:
            p.grad = flat[at:at + n].view_as(p).clone()
        else:
            p.grad.copy_(flat[at:at + n].view_as(p))
        at += n


def share_batchnorm(net, world):
    """Batch-norm statistics are each rank's own; the ranks take rank 0's, which are the ones
    saved, before they share an evaluation."""
    if world > 1:
        for b in net.buffers():
            dist.broadcast(b, 0)


def is_batchnorm_statistic(key):
    return key.rsplit(".", 1)[-1] in ("running_mean", "running_var", "num_batches_tracked")


def recalibrate_batchnorm(net, stream, count):
    """Batch-norm statistics as the mean over `count` batches of the stream, in training mode
    without gradients; the weights are untouched."""
    norms = [m for m in net.modules() if isinstance(m, torch.nn.BatchNorm2d)]
    saved = [m.momentum for m in norms]
    for m in norms:
        m.reset_running_stats()
        m.momentum = None  # a cumulative mean
    net.train()
    with torch.no_grad():
        for _ in range(count):
            net(next(stream)["x"])
    for m, momentum in zip(norms, saved):
        m.momentum = momentum


def _rank_main(rank, argv, port):
    args = parse_args(argv)
    dist.init_process_group("gloo", init_method="tcp://127.0.0.1:%d" % port, rank=rank,
                            world_size=args.ranks)
    try:
        return run(args, rank)
    finally:
        dist.destroy_process_group()


def main(argv=None):
    args = parse_args(argv)
    if args.ranks == 1:
        return run(args)
    # Rank 0 is this process (its output is the run's); the others are started afresh.
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    argv = list(argv) if argv is not None else sys.argv[1:]
    context = mp.get_context("spawn")
    others = [context.Process(target=_rank_main, args=(rank, argv, port)) for rank in range(1, args.ranks)]
    for proc in others:
        proc.start()
    try:
        net = _rank_main(0, argv, port)
    finally:
        for proc in others:
            proc.join()
    failed = [proc.exitcode for proc in others if proc.exitcode]
    if failed:
        sys.exit("train.py: %d of the other ranks failed (exit codes %s)" % (len(failed), failed))
    return net


def run(args, rank=0):
    """Trains as rank `rank` of args.ranks processes; rank 0 alone reports and writes files, and
    decides the learning rate and when to stop, so that the ranks stay in step. The ranks share
    every held-out evaluation."""
    world = args.ranks
    say = print if rank == 0 else (lambda *a, **k: None)

    last_eval = {}

    def report_held_out(when):
        share_batchnorm(net, world)
        acc, pol, val = evaluate(net, heldout(rank, world), world)
        say("held-out %s: policy top-1 %.2f%%  policy loss %.4f  value MSE %.4f"
            % (when, 100 * acc, pol, val), flush=True)
        last_eval["step"], last_eval["loss"] = step, pol + args.value_weight * val
    threads = args.threads or free_cores()
    set_threads(threads)
    batches, heldout, note = load_data(args, rank)
    if world > 1:
        note += "; %d ranks of %d positions a batch" % (world, args.batch_size // world)
    say(note, flush=True)
    if args.bf16 and not has_bf16_instructions():
        say("warning: this processor has no bfloat16 instructions; --bf16 will train slower",
              flush=True)

    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    net = Net(args.blocks, args.channels, aux=args.aux, ownership=bool(args.ownership),
              value_dropout=args.value_dropout, value_trunk_grad=args.value_trunk_grad)
    if args.init_from:
        state = torch.load(args.init_from)
        if (state["blocks"], state["channels"]) != (args.blocks, args.channels):
            sys.exit("train.py: %s holds a %dx%d network, asked for %dx%d"
                     % (args.init_from, state["blocks"], state["channels"], args.blocks, args.channels))
        # Heads the checkpoint lacks start fresh; heads this run leaves out are dropped.
        missing, _ = net.load_state_dict(state["model"], strict=False)
        fresh = sorted({k.split(".")[0] for k in missing})
        say("started from the weights of %s (step %d)%s" % (
            args.init_from, state["step"], "; fresh: " + ", ".join(fresh) if fresh else ""), flush=True)
    if args.init_weights and not (args.resume and os.path.exists(args.checkpoint)):
        try:
            load_weights(net, args.init_weights, calibration=first_batch(batches, args.seed + 1))
        except (OSError, ValueError) as e:
            sys.exit("train.py: %s" % e)
        say("started from the weights file %s" % args.init_weights, flush=True)
    if args.reset_value_head:
        for m in net.value_head():
            for sub in m.modules():
                if hasattr(sub, "reset_parameters"):
                    sub.reset_parameters()
    teacher = None
    if args.teacher:
        try:
            teacher = load_net(args.teacher)
        except (OSError, ValueError, RuntimeError, KeyError) as e:
            sys.exit("train.py: cannot load the teacher %s: %s" % (args.teacher, e))
        for q in teacher.parameters():
            q.requires_grad_(False)
        k = args.teacher_symmetries
        say("distilling from %s over %d symmetr%s (policy %g, value %g)"
            % (args.teacher, k, "y" if k == 1 else "ies", args.distill_policy, args.distill_value),
            flush=True)
    net.set_training(args.value_only)
    trainable = [p for p in net.parameters() if p.requires_grad]
    groups = param_groups(net, trainable, args.aux_lr_scale)
    if args.optimizer == "adam":
        opt = torch.optim.Adam(groups, lr=args.lr)
    else:
        opt = torch.optim.SGD(groups, lr=args.lr, momentum=args.momentum, nesterov=True)
    step = 0
    minutes = 0.0
    if args.resume and os.path.exists(args.checkpoint):
        state = torch.load(args.checkpoint)
        if (state["blocks"], state["channels"]) != (args.blocks, args.channels):
            sys.exit("train.py: checkpoint holds a %dx%d network, asked for %dx%d"
                     % (state["blocks"], state["channels"], args.blocks, args.channels))
        if state.get("aux", False) != args.aux:
            sys.exit("train.py: checkpoint was trained %s --aux" % ("with" if state.get("aux") else "without"))
        if state.get("ownership", False) != bool(args.ownership):
            sys.exit("train.py: checkpoint was trained %s --ownership (--init-from takes its network "
                     "into a run with other outputs)"
                     % ("with" if state.get("ownership") else "without"))
        net.load_state_dict(state["model"])
        try:
            load_optimizer(opt, state["optimizer"])
        except ValueError as e:
            sys.exit("train.py: %s: %s" % (args.checkpoint, e))
        step = state["step"]
        minutes = state.get("minutes", 0.0)
        rng.bit_generator.state = state["numpy_rng"]
        torch.set_rng_state(state["torch_rng"])
        say("resumed from %s at step %d" % (args.checkpoint, step), flush=True)
    say("network %d blocks x %d channels, %d parameters, %d threads%s%s%s"
          % (args.blocks, args.channels, sum(p.numel() for p in net.parameters()), threads,
             ", bfloat16" if args.bf16 else "", ", reply and margin outputs" if args.aux else "",
             ", ownership output" if args.ownership else ""),
          flush=True)

    if world > 1:
        # Every rank starts from rank 0's weights and optimiser state, whatever it loaded.
        for t in list(net.state_dict().values()):
            dist.broadcast(t, 0)
    l2_terms = net.l2_terms()
    stream = batches(step, rng)
    start_time = time.time()
    start_minutes = minutes
    window_time = start_time
    window = [0.0, 0.0, 0.0, 0.0, 0.0, 0]
    while step < args.steps:
        batch = next(stream)
        minutes = start_minutes + (time.time() - start_time) / 60
        # The anneal's end is the end of a run scheduled by time: past it the rate stays at its
        # floor and further steps change next to nothing.
        out_of_time = ((args.max_minutes and time.time() - start_time > args.max_minutes * 60)
                       or (args.schedule_minutes and minutes >= args.schedule_minutes)
                       or step + 1 == args.until)
        if world > 1:
            shared = torch.tensor([minutes, float(bool(out_of_time))], dtype=torch.float64)
            dist.broadcast(shared, 0)
            minutes, out_of_time = float(shared[0]), bool(shared[1])
        lr = learning_rate(args, step, minutes)
        for group in opt.param_groups:
            group["lr"] = lr * group["lr_scale"]
        batch = blend_margin(batch, args.margin_blend)
        if teacher is not None:
            batch = distill(batch, teacher, torch.randperm(8)[:args.teacher_symmetries],
                            args.distill_policy, args.distill_value)
        _, policy, value, extra = losses(net, batch, args.value_only, args.aux, args.bf16,
                                         bool(args.ownership))
        l2 = sum((w * w).sum() for w in l2_terms)
        loss = policy + args.value_weight * value + args.l2 * l2
        if args.aux:
            loss = loss + args.reply_weight * extra["reply"] + args.margin_weight * extra["margin"]
        if args.ownership:
            loss = loss + args.ownership_weight * extra["owner"]
        opt.zero_grad(set_to_none=True)
        loss.backward()
        if world > 1:
            average_gradients(trainable, world)
        opt.step()
        step += 1
        window[0] += policy.item()
        window[1] += value.item()
        if args.aux:
            window[2] += extra["reply"].item()
            window[3] += extra["margin"].item()
        if args.ownership:
            window[4] += extra["owner"].item()
        window[5] += 1
        if step % args.report_every == 0 or step == args.steps:
            now = time.time()
            k = window[5]
            aux_note = "  reply %.4f  margin %.4f" % (window[2] / k, window[3] / k) if args.aux else ""
            if args.ownership:
                aux_note += "  ownership %.4f" % (window[4] / k)
            say("step %d  %.0f pos/s  policy %.4f  value %.4f%s  l2 %.2f  lr %.5f"
                  % (step, k * args.batch_size / max(now - window_time, 1e-9),
                     window[0] / k, window[1] / k, aux_note, l2.item(), lr), flush=True)
            window_time = now
            window = [0.0, 0.0, 0.0, 0.0, 0.0, 0]
        if heldout is not None and (step % args.eval_every == 0 or step == args.steps or out_of_time):
            report_held_out("at step %d" % step)
            net.set_training(args.value_only)
        if rank != 0:
            if out_of_time:
                break
            continue
        if args.checkpoint and (step % args.checkpoint_every == 0 or step == args.steps or out_of_time):
            save_checkpoint(args.checkpoint, net, opt, step, args, rng,
                            start_minutes + (time.time() - start_time) / 60)
            if args.export and args.packed:
                net.eval()
                export_weights(net, args.export)
                net.set_training(args.value_only)
        if out_of_time:
            say("stopping at step %d after %.1f minutes" % (step, (time.time() - start_time) / 60),
                  flush=True)
            break

    if args.recalibrate:
        keep_better = args.keep_better and heldout is not None
        if keep_better:
            if last_eval.get("step") != step:
                report_held_out("before recalibration")
            running = last_eval["loss"]
            saved = {k: v.clone() for k, v in net.state_dict().items() if is_batchnorm_statistic(k)}
        if rank == 0:
            recalibrate_batchnorm(net, stream, args.recalibrate)
            say("batch-norm statistics recomputed over %d batches" % args.recalibrate, flush=True)
        if heldout is not None:
            report_held_out("after recalibration")
        if keep_better and running < last_eval["loss"]:
            # Every rank evaluated the same figures, so they all take the same branch.
            net.load_state_dict(saved, strict=False)
            say("kept the running batch-norm averages: held-out loss %.4f against %.4f recomputed"
                % (running, last_eval["loss"]), flush=True)
    if args.checkpoint and rank == 0 and args.steps == 0 and step == 0:
        # A run of no steps turns its starting weights (a weights file, say) into a checkpoint
        # for average.py or deepen.py.
        save_checkpoint(args.checkpoint, net, opt, step, args, rng)
        print("wrote %s" % args.checkpoint, flush=True)
    if args.export and rank == 0:
        net.eval()
        export_weights(net, args.export)
        print("wrote %s" % args.export, flush=True)
    return net


if __name__ == "__main__":
    main()
