#!/usr/bin/env bash
# The proof under faults, after the regular build and tests (.ci/run):
#  - the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
#    the fuzz targets with it, each fuzzed for a bounded time;
#  - the whole suite built with ThreadSanitizer, with a longer stress run;
#  - the end-to-end tests with vantrel-host under valgrind's memcheck, on the
#    regular build in build/.
# Any report of a sanitizer or of valgrind fails its test and so the script.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

for preset in asan tsan; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j"$jobs"
    ctest --preset "$preset" -j"$jobs"
done

if [ ! -f build/CMakeCache.txt ]; then
    cmake --preset default
fi
cmake --build build -j"$jobs"
ctest --preset valgrind -j"$jobs"
