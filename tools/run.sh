#!/usr/bin/env bash
# Builds the board simulator and boots the board on a fresh flash image in a
# temporary directory (removed afterwards): the first boot makes the drive,
# code.py prints "Hello World!", a key enters the REPL.  In a terminal,
# Ctrl-] then q switches the board off; from a pipe it switches off once the
# input has ended.  Extra arguments go to `zorvant board`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
BUILD="${ZV_BUILD_DIR:-build}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake >/dev/null
ninja -C "$BUILD" >/dev/null
tmp="$(mktemp -d "${TMPDIR:-/tmp}/zorvant-run.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
"$BUILD/zorvant" board --flash "$tmp/flash.img" "$@"
