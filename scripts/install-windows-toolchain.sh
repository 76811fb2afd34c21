#!/usr/bin/env bash
# Installs what the Windows build and its tests need on Debian, as root: the
# mingw-w64 cross compiler for 32-bit x86, Wine with its 32-bit part to run
# the result, tmux, in which the single-key test types into Wine's console,
# and CMake and the C library's locale sources (the tests make a Japanese
# locale of their own, under which Wine uses code page 932). Does nothing
# that is already done.
set -euo pipefail

bash "$(dirname "$0")/install-packages.sh" \
    cmake make locales g++-mingw-w64-i686 wine wine32:i386 tmux
