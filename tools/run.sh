#!/usr/bin/env bash
# Builds the board simulator and runs the example program on it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
BUILD="${ZV_BUILD_DIR:-build}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake >/dev/null
ninja -C "$BUILD" >/dev/null
exec "$BUILD/zorvant" run examples/hello.py "$@"
