#!/usr/bin/env bash
# Builds everything and runs every test suite. Installs what it needs first
# (as root, on Debian), so it works on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-dependencies.sh

cmake -S . -B build -DVANTREL_WERROR=ON
cmake --build build -j"$jobs"
# The long checks (the label "exhaustive") are .ci/run's, after this script.
ctest --test-dir build --output-on-failure -j"$jobs" -LE exhaustive

# The 32-bit Windows DLL under Wine.
bash scripts/test-windows.sh

# Sanitizers, fuzzing and valgrind.
bash scripts/test-sanitizers.sh
