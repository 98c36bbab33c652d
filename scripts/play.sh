#!/usr/bin/env bash
# Installs what is missing, builds the engine and starts it in GTP mode on stdin/stdout.
# Usage: scripts/play.sh [WEIGHTS] [more ravelin options...]
# The weights file comes from the first argument, else from $RAVELIN_WEIGHTS, else the shipped
# network nets/ravelin-6x64.txt.gz.
# When the machine has no OpenCL device other than a CPU, the engine evaluates the network on
# the CPU alone (--cpu-only), which is faster there. RAVELIN_BACKEND=opencl or =cpu forces
# either; passing --cpu-only yourself forces the CPU too. On the CPU each search thread runs its
# own network pass on one core, so unless -t/--threads is given the engine gets one search
# thread per core (the engine's own default of 2 would leave the other cores idle).
set -euo pipefail
cd "$(dirname "$0")/.."
weights=${RAVELIN_WEIGHTS:-}
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  weights=$1
  shift
fi
if [ -z "$weights" ]; then
  weights=nets/ravelin-6x64.txt.gz  # the network the project ships
fi
if [ ! -r "$weights" ]; then
  echo "play.sh: cannot read the network weights file $weights" >&2
  exit 1
fi
scripts/bootstrap.sh >&2
RAVELIN_JOBS=${RAVELIN_JOBS:-$(nproc)} scripts/build.sh build -DRAVELIN_TESTS=OFF -DRAVELIN_BENCH=OFF >&2
backend=${RAVELIN_BACKEND:-auto}
threads_given=no
for arg in "$@"; do
  case "$arg" in
    --cpu-only) backend=given ;;
    -t | -t* | --threads | --threads=*) threads_given=yes ;;
  esac
done
cpu_only=no
case "$backend" in
  auto)
    if ! build/opencl_device_kinds | grep -qv '^cpu$'; then
      cpu_only=yes
      set -- --cpu-only "$@"
    fi ;;
  cpu) cpu_only=yes; set -- --cpu-only "$@" ;;
  given) cpu_only=yes ;;
  opencl) ;;
  *) echo "play.sh: RAVELIN_BACKEND must be auto, cpu or opencl, not $backend" >&2; exit 1 ;;
esac
threads_note=""
if [ "$cpu_only" = yes ] && [ "$threads_given" = no ]; then
  cores=$(nproc)
  set -- -t "$cores" "$@"
  threads_note=", $cores search threads"
fi
if [ "$backend" = auto ] && [ "$cpu_only" = yes ]; then
  echo "play.sh: no OpenCL device other than a CPU here; evaluating on the CPU (--cpu-only$threads_note)." >&2
fi
exec build/ravelin --gtp -w "$weights" "$@"
