#!/usr/bin/env bash
# Builds Zorvant and runs every test (native unit tests, the Python behaviour
# scripts and the host-program checks), then the same with AddressSanitizer
# and UndefinedBehaviorSanitizer, and once more on the build optimised with
# profile feedback (the one the board runs, tools/pgo.sh).  Exits non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

JOBS=$(nproc 2>/dev/null || echo 2)
status=0

build_and_test() {
    local dir=$1
    shift
    echo "== $dir: configure and build"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake "$@" >/dev/null
    ninja -C "$dir"
    echo "== $dir: tests"
    if ! ctest --test-dir "$dir" --output-on-failure -j "$JOBS"; then
        status=1
    fi
}

# Build directories (overridable, e.g. to keep a developer's own apart).
build_and_test "${ZV_BUILD_DIR:-build}"
build_and_test "${ZV_ASAN_BUILD_DIR:-build-asan}" -DZV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DZV_RUN_TIMEOUT=60

PGO_DIR="${ZV_PGO_BUILD_DIR:-build-pgo}"
bash tools/pgo.sh "$PGO_DIR"
echo "== $PGO_DIR: tests"
if ! ctest --test-dir "$PGO_DIR" --output-on-failure -j "$JOBS"; then
    status=1
fi

if [ $status -ne 0 ]; then
    echo "== some tests failed"
fi
exit $status
