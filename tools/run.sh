#!/usr/bin/env bash
# Builds the board simulator and runs the example program on it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake >/dev/null
ninja -C build >/dev/null
exec build/zorvant run examples/hello.py "$@"
