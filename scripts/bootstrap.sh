#!/usr/bin/env bash
# Installs the Debian packages Ravelin needs to build and test. Idempotent:
# when everything is present it only asks dpkg and returns at once.
# Usage: scripts/bootstrap.sh [--tests] [--trainer]
set -euo pipefail

packages=(cmake g++ make pkg-config zlib1g-dev libboost-program-options-dev libboost-dev
          libopenblas-dev ocl-icd-opencl-dev opencl-headers opencl-clhpp-headers
          pocl-opencl-icd)
for arg in "$@"; do
  case "$arg" in
    --tests) packages+=(libgtest-dev libgmock-dev libbenchmark-dev gnugo clang
                        libclang-rt-dev python3) ;;
    --trainer) packages+=(python3 python3-torch python3-numpy) ;;
    *) echo "bootstrap.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "bootstrap.sh: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
