#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL, the stand-in host's DLL and
# vantrel-host.exe into build-windows/, and runs their suite under Wine.
# Installs the cross toolchain and Wine first (as root, on Debian).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-windows-toolchain.sh

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build-windows -j"$jobs"
# A test that fails is run once more: Wine once killed a program (SIGKILL,
# status 137) a second after a fresh prefix had booted, which no run since
# has shown again. A fault that shows every time still fails the suite.
ctest --test-dir build-windows --output-on-failure -j"$jobs" --repeat until-pass:2
