#!/usr/bin/env bash
# Builds the module, vantrel-host and the benchmarks in a build directory of
# their own (build-bench, optimised, no tests) and runs every benchmark,
# printing one table. Extra arguments go to the driver (--quick: fewer runs).
# Needs what scripts/install-dependencies.sh installs. Where the Windows
# toolchain and Wine are installed (scripts/install-windows-toolchain.sh),
# the 32-bit build goes to build-bench-windows, with a Wine prefix of its
# own, for the rows that run it under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVANTREL_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

wine_rows=()
if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
    windows=build-bench-windows
    cmake -S . -B "$windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$windows" -j"$(nproc)" >/dev/null
    export WINEPREFIX="$PWD/$windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
    wine_rows=(--wine-host "$PWD/$windows/vantrel-host.exe")
    trap 'wineserver -k 2>/dev/null || true' EXIT
else
    echo "run.sh: no mingw-w64 or Wine: the rows under Wine are left out" >&2
fi
"$build/bench/vantrel_bench" "${wine_rows[@]}" "$@"
