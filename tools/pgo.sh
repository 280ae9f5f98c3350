#!/usr/bin/env bash
# Builds the host program with profile feedback, in two steps:
#   1. an instrumented build (DIR/train) runs every Python behaviour script
#      under tests/, which writes its branch and call counts to DIR/profile;
#   2. the build in DIR is compiled with those counts.
# The training set is the test suite, never the benchmarks, so the benchmark
# figures of this build are not tuned to the programs they measure.
# Usage: tools/pgo.sh [DIR] (default build-pgo).  Extra cmake options can be
# given in ZV_PGO_CMAKE_ARGS.  Training is redone only when the instrumented
# program changed; the final build is then compiled afresh.
set -euo pipefail
cd "$(dirname "$0")/.."

DIR="${1:-build-pgo}"
mkdir -p "$DIR"
DIR="$(cd "$DIR" && pwd)"
TRAIN="$DIR/train"
PROFILE="$DIR/profile"
STAMP="$PROFILE/.trained"
read -r -a extra <<< "${ZV_PGO_CMAKE_ARGS:-}"

echo "== $TRAIN: instrumented build"
cmake -S . -B "$TRAIN" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake \
    -DZV_PGO_GENERATE="$PROFILE" "${extra[@]}" >/dev/null
ninja -C "$TRAIN" zorvant >/dev/null

if [ ! -f "$STAMP" ] || [ "$TRAIN/zorvant" -nt "$STAMP" ]; then
    echo "== training on the behaviour scripts"
    rm -rf "$PROFILE"
    mkdir -p "$PROFILE"
    # A failing script still trains; the test command reports failures.
    python3 tests/run_tests.py --binary "$TRAIN/zorvant" --timeout 60 | tail -1 || true
    touch "$STAMP"
    fresh=1
else
    fresh=0
fi

echo "== $DIR: build with the profile"
cmake -S . -B "$DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake \
    -DZV_PGO_USE="$PROFILE" "${extra[@]}" >/dev/null
if [ "$fresh" = 1 ]; then
    # the compiler does not track profile files as inputs
    ninja -C "$DIR" clean >/dev/null
fi
ninja -C "$DIR"
