#!/usr/bin/env bash
# Installs what building and testing Zorvant needs on Debian 12 (bookworm):
# 32-bit multiarch toolchain, CMake, Ninja, GoogleTest, mbedtls and zlib for
# i386, and Python 3.  Does nothing (quietly) when everything is present.
set -euo pipefail

# python3-pil and libjpeg-turbo-progs (djpeg, cjpeg): the picture checks'
# references; libpng-dev:i386: the simulator's screenshots.
# python3-msgpack and python3-cryptography: reference implementations the
# data-format tests compare against; dosfstools and mtools check the FAT
# volumes the board writes and make the ones it must read.
PACKAGES=(g++-multilib cmake ninja-build python3 libgtest-dev:i386 libmbedtls-dev:i386 zlib1g-dev:i386
          python3-msgpack python3-cryptography
          libcli11-dev
          dosfstools mtools
          libfuse3-dev:i386 fuse3
          python3-pil libpng-dev:i386 libjpeg-turbo-progs
          libtomlplusplus-dev
          gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
else
    echo "setup: need root or sudo to install: ${missing[*]}" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${SUDO[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
