#!/usr/bin/env bash
# Installs the build and test dependencies on Debian, as root: the compiler,
# CMake, GoogleTest, and the C library's locale sources (the tests make a
# Shift_JIS locale of their own from them); for bench/run.sh, GNU time
# (peak memory) and python3 (a baseline); for scripts/test-sanitizers.sh,
# clang with its sanitizer and libFuzzer runtimes, llvm's symbolizer for
# readable reports, and valgrind; for the check of the hand-off's model
# (scripts/check-handoff-model.sh), spin, and gcc for the verifier it writes
# in C. Does nothing that is already done.
set -euo pipefail

bash "$(dirname "$0")/install-packages.sh" \
    g++ cmake make libgtest-dev locales binutils time python3 \
    clang libclang-rt-14-dev llvm valgrind \
    spin gcc
