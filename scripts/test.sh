#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests three trees:
#   build/        the normal build, every test
#   build-asan/   AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   build-tsan/   ThreadSanitizer, the search tests (eight threads on one tree)
#   build-fuzz/   clang libFuzzer targets, each run for a short fixed time
# Environment: RAVELIN_JOBS (parallel jobs), RAVELIN_FUZZ_SECONDS (per fuzzer, default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh --tests --trainer
jobs=${RAVELIN_JOBS:-$(nproc)}
fuzz_seconds=${RAVELIN_FUZZ_SECONDS:-15}
export RAVELIN_JOBS=$jobs

started=$SECONDS
stage() { printf '\n==== %s (at %ds) ====\n' "$*" $((SECONDS - started)); }

stage "normal build"
scripts/build.sh build -DRAVELIN_TESTS=ON -DRAVELIN_BENCH=ON -DRAVELIN_SANITIZE=
(cd build && ctest -j"$jobs" --output-on-failure --no-tests=error)

stage "sanitizer build (address, undefined)"
# Sanitizer trees build at -O1 with line tables only and keep their assertions on: they
# compile in half the time of an optimised build and check more.
checked=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DRAVELIN_BENCH=OFF)
scripts/build.sh build-asan -DRAVELIN_TESTS=ON -DRAVELIN_SANITIZE=address,undefined "${checked[@]}"
# LeakSanitizer stops every thread at exit to scan for leaks; with PoCL's worker threads still
# winding down its tracer crashes (signal 11) at random, after the test itself has passed. Two
# PoCL threads, as on the smallest machines, make it rare but not gone (seen again on a loaded
# machine), so the cases that drive OpenCL in their own process (label "device") run with
# address and undefined-behaviour checks but without the leak scan, and so do the engines the
# other cases start unless they run --cpu-only (the test support hands them
# RAVELIN_CHILD_ASAN_OPTIONS); every other process keeps it.
asan_run() {
  (cd build-asan && POCL_MAX_PTHREAD_COUNT=2 ASAN_OPTIONS=detect_leaks=$1:abort_on_error=1 \
     RAVELIN_CHILD_ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     ctest -j"$jobs" --output-on-failure --no-tests=error "${@:2}")
}
asan_run 1 -LE device
asan_run 0 -L device

stage "thread sanitizer build (search tests)"
mkdir -p build-tsan
cmake -S . -B build-tsan -DRAVELIN_SANITIZE=thread "${checked[@]}" \
  >build-tsan/configure.log 2>&1 || { cat build-tsan/configure.log; exit 1; }
cmake --build build-tsan -j"$jobs" --target search_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ./search_tests --gtest_brief=1)

stage "fuzzers (${fuzz_seconds}s each)"
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DRAVELIN_FUZZ=ON -DRAVELIN_TESTS=OFF
for fuzzer in build-fuzz/*_fuzzer; do
  name=$(basename "$fuzzer")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "-- $name"
  # One BLAS thread: the weights fuzzer's host passes otherwise spend a third of their
  # time in threads yielding to each other.
  (cd build-fuzz && OPENBLAS_NUM_THREADS=1 "./$name" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 \
     -print_final_stats=0 "corpus/$name" 2>"$name.log") \
    || { tail -50 "build-fuzz/$name.log"; echo "FAIL: $name"; exit 1; }
  grep -E '^(#[0-9]+: |Done )' "build-fuzz/$name.log" | tail -1 || true
done

stage "all tests passed"
