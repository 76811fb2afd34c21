#!/usr/bin/env bash
# Installs what the Windows build and its tests need on Debian, as root: the
# mingw-w64 cross compiler for 32-bit x86, Wine with its 32-bit part to run
# the result, tmux, in which the single-key test types into Wine's console,
# and CMake and the C library's locale sources (the tests make a Japanese
# locale of their own, under which Wine uses code page 932). Does nothing
# that is already done.
set -euo pipefail

packages=(cmake make locales g++-mingw-w64-i686 wine wine32:i386 tmux)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
