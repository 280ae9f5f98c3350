#!/bin/bash
# Text size of the firmware core as the board would build it: py/ and the
# extmod/ modules that need no host library, compiled for Cortex-M0+ with
# arm-none-eabi-g++ -Os.  Prints the size per file with -v, and the total.
#
# usage: tools/arm_size.sh [-v] [SOURCE_DIR [BUILD_DIR]]
#   SOURCE_DIR  tree to measure (default: this checkout)
#   BUILD_DIR   a configured host build of that tree, for the generated
#               headers (default: SOURCE_DIR/build)
set -euo pipefail
verbose=0
if [[ "${1:-}" == "-v" ]]; then
    verbose=1
    shift
fi
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
bld=$(cd "${2:-$src/build}" && pwd)
if ! command -v arm-none-eabi-g++ >/dev/null; then
    echo "arm_size: arm-none-eabi-g++ not found (tools/setup.sh installs it)" >&2
    exit 2
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

flags=(-mcpu=cortex-m0plus -mthumb -Os -std=gnu++20 -fno-exceptions -fno-rtti -funsigned-char -fwrapv
       -ffunction-sections -fdata-sections -DPX_MESSAGE_COMPRESSION=1 -I"$src" -I"$bld" -w)
total=0
skipped=()
for f in "$src"/py/*.cpp "$src"/extmod/*.cpp; do
    rel=${f#"$src"/}
    o="$out/$(echo "$rel" | tr / _).o"
    # files that include host-only headers (the host's own file system
    # bridge, pthreads) are not part of the board's core
    if ! arm-none-eabi-g++ "${flags[@]}" -c "$f" -o "$o" 2>/dev/null; then
        skipped+=("$rel")
        continue
    fi
    t=$(arm-none-eabi-size "$o" | awk 'NR == 2 { print $1 }')
    total=$((total + t))
    if [[ $verbose == 1 ]]; then
        printf '%8d %s\n' "$t" "$rel"
    fi
done
if [[ ${#skipped[@]} -gt 0 ]]; then
    echo "not compiled for the board: ${skipped[*]}"
fi
echo "text bytes: $total"
