#!/usr/bin/python3
# Trainer speed, old settings against new, interleaved in one run so both see the same machine
# load: the chunk path (chunk files parsed into memory, batches built between steps, a fixed
# thread count, the OpenMP runtime's default waiting) against the packed cache (memory-mapped,
# batches built by worker processes, threads from the free cores, passive waiting).
# With --python PY both runs take the packed path with the new settings and differ only in the
# interpreter (this one against PY, another PyTorch build), each on --ranks processes.
# Usage: training/bench_trainer.py collection.sgf.gz --work DIR [--games 256] [--steps 30]
#        [--rounds 2] [--old-threads 10] [--new-args "--bf16"] [--python PY --ranks N]

import argparse
import math
import os
import re
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import packed  # noqa: E402
import sgf_to_chunks  # noqa: E402


def prepare(sgf, work, games):
    """The same games as chunk files and as a packed cache under work."""
    train, held = packed.split_collection(sgf, 32)
    train = train[:games]
    os.makedirs(os.path.join(work, "chunks"), exist_ok=True)
    groups = [train[i:i + 32] for i in range(0, len(train), 32)] + [held]
    for k, group in enumerate(groups):
        sgf_to_chunks._write_chunk((k, group, os.path.join(work, "chunks", "b")))
    packed.write_cache(os.path.join(work, "packed", "train"), train, 2)
    packed.write_cache(os.path.join(work, "packed", "heldout"), held, 2)
    return len(groups)


def run(args, work, name, files):
    common = ["--blocks", "6", "--channels", "64", "--batch-size", "256", "--steps", str(args.steps),
              "--report-every", str(args.steps // 2), "--eval-every", str(10 * args.steps),
              "--eval-positions", "256", "--warmup", "5"]
    env = dict(os.environ)
    # With --python both sides take the new settings; the "new" side runs under the other
    # interpreter.
    python = args.python if args.python and name == "new" else sys.executable
    settings = "new" if args.python else name
    if args.python:
        common += ["--ranks", str(args.ranks)]
    if settings == "old":
        # An empty value leaves the OpenMP runtime at its default (spin, then sleep).
        env["OMP_WAIT_POLICY"] = ""
        extra = ["--chunks", os.path.join(work, "chunks", "b.*.gz"), "--heldout",
                 os.path.join(work, "chunks", "b.%d.gz" % (files - 1)), "--sample", "0.3",
                 "--threads", str(args.old_threads), "--workers", "1"]
    else:
        env["OMP_WAIT_POLICY"] = "PASSIVE"
        extra = ["--packed", os.path.join(work, "packed"), "--threads", str(args.new_threads),
                 "--workers", str(args.new_workers)] + shlex.split(args.new_args)
    out = subprocess.run([python, os.path.join(HERE, "train.py")] + common + extra, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    rates = [float(m) for m in re.findall(r"^step \d+\s+(\d+) pos/s", out.stdout, re.M)]
    if out.returncode or len(rates) < 2:
        sys.exit("bench_trainer.py: the %s run (%s) failed:\n%s" % (name, python, out.stdout[-2000:]))
    return rates[-1]  # the second window: start-up and the first batches are left out


def main(argv=None):
    p = argparse.ArgumentParser(description="Trainer speed, old settings against new, interleaved.")
    p.add_argument("sgf")
    p.add_argument("--work", required=True, help="scratch directory for the chunks and the cache")
    p.add_argument("--games", type=int, default=256)
    p.add_argument("--steps", type=int, default=30, help="steps per run; the second half is timed")
    p.add_argument("--rounds", type=int, default=2)
    p.add_argument("--old-threads", type=int, default=10)
    p.add_argument("--new-threads", type=int, default=0, help="0: the free cores, at most 8")
    p.add_argument("--new-workers", type=int, default=2)
    p.add_argument("--new-args", default="", help="more options for the new run, e.g. --bf16")
    p.add_argument("--python", default="",
                   help="compare this interpreter (another PyTorch) against the running one, "
                        "both on the packed path with the new settings")
    p.add_argument("--ranks", type=int, default=1, help="training processes per run with --python")
    args = p.parse_args(argv)
    files = prepare(args.sgf, args.work, args.games)
    ratios = []
    for r in range(args.rounds):
        old = run(args, args.work, "old", files)
        new = run(args, args.work, "new", files)
        ratios.append(new / old)
        print("round %d: old %.0f pos/s  new %.0f pos/s  ratio %.2f  (load %.1f)"
              % (r + 1, old, new, new / old, os.getloadavg()[0]), flush=True)
    print("new/old: %.2f (geometric mean of %d rounds)"
          % (math.exp(sum(map(math.log, ratios)) / len(ratios)), len(ratios)), flush=True)


if __name__ == "__main__":
    main()
