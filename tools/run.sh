#!/usr/bin/env bash
# Builds the board simulator and boots the board on a fresh flash image in a
# temporary directory (removed afterwards): the first boot makes the drive,
# code.py prints "Hello World!", a key enters the REPL.  In a terminal,
# Ctrl-] then q switches the board off; from a pipe it switches off once the
# input has ended.  Extra arguments go to `zorvant board`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
# The board runs the build optimised with profile feedback (tools/pgo.sh).
BUILD="${ZV_PGO_BUILD_DIR:-build-pgo}"
bash tools/pgo.sh "$BUILD" >/dev/null
tmp="$(mktemp -d "${TMPDIR:-/tmp}/zorvant-run.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
"$BUILD/zorvant" board --flash "$tmp/flash.img" "$@"
