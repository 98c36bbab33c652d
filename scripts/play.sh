#!/usr/bin/env bash
# Installs what is missing, builds the engine and starts it in GTP mode on stdin/stdout.
# Usage: scripts/play.sh [WEIGHTS] [more ravelin options...]
# The weights file comes from the first argument, else from $RAVELIN_WEIGHTS, else the shipped
# network nets/ravelin-6x64.txt.gz.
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
exec build/ravelin --gtp -w "$weights" "$@"
