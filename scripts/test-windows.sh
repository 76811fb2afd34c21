#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL, the stand-in host's DLL and
# vantrel-host.exe into build-windows/, and runs their suite under Wine.
# Installs the cross toolchain and Wine first (as root, on Debian).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-windows-toolchain.sh

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DVANTREL_WERROR=ON
cmake --build build-windows -j"$jobs"
# No test is run twice: the one kill that Wine has been seen to make, a
# second after a fresh prefix booted, meets the fixture that boots it
# (tests/windows/boot_prefix.sh), which tries again on that status alone.
ctest --test-dir build-windows --output-on-failure -j"$jobs"
