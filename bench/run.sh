#!/usr/bin/env bash
# Builds the module, vantrel-host and the benchmarks in a build directory of
# their own (build-bench, optimised, no tests) and runs every benchmark,
# printing one table. Extra arguments go to the driver (--quick: fewer runs).
# Needs what scripts/install-dependencies.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVANTREL_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
"$build/bench/vantrel_bench" "$@"
