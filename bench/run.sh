#!/usr/bin/env bash
# Builds the module, vantrel-host and the benchmarks in a build directory of
# their own (build-bench, optimised, no tests), and the earlier revision that
# the reads are set against (781f4a1, the design before the call read what
# is there) from the repository's history into build-bench-781f4a1, the same
# way; then runs every Linux benchmark, printing its tables. --no-wine
# leaves out the rows under Wine; other arguments go to the driver (--quick:
# fewer runs). Needs what
# scripts/install-dependencies.sh installs, and strace for the system calls.
#
# Last, where the Windows toolchain and Wine are installed
# (scripts/install-windows-toolchain.sh) and the 32-bit build builds (in
# build-bench-windows, with a Wine prefix of its own), the rows under Wine,
# in a table of their own; a build that fails leaves them out with a note
# and leaves the Linux tables as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
wine_rows=yes driver_options=()
for option in "$@"; do
    if [ "$option" = --no-wine ]; then wine_rows=no; else driver_options+=("$option"); fi
done

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVANTREL_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# The earlier revision, from its commit's tree; rebuilt only when missing.
old_rev=781f4a1
old=build-bench-$old_rev
old_rows=()
if git cat-file -e "$old_rev^{commit}" 2>/dev/null; then
    if [ ! -x "$old/build/vantrel-host" ]; then
        rm -rf "$old"
        mkdir -p "$old/source"
        git archive "$old_rev" | tar -x -C "$old/source"
        cmake -S "$old/source" -B "$old/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
        cmake --build "$old/build" -j"$(nproc)" --target vantrel-host vantrel >/dev/null
    fi
    old_rows=(--old-host "$PWD/$old/build/vantrel-host" --old-name "rev $old_rev")
else
    echo "run.sh: no commit $old_rev in this clone (a shallow one?): its column is left out" >&2
fi

"$build/bench/vantrel_bench" "${old_rows[@]}" "${driver_options[@]}"

[ $wine_rows = yes ] || exit 0

if ! command -v i686-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
    echo "run.sh: no mingw-w64 or Wine: the rows under Wine are left out" >&2
    exit 0
fi
windows=build-bench-windows
if ! { cmake -S . -B "$windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null && cmake --build "$windows" -j"$(nproc)" >"$windows/build.log" 2>&1; }; then
    echo "run.sh: the 32-bit build failed (see $windows/build.log): the rows under Wine are left out" >&2
    exit 0
fi
export WINEPREFIX="$PWD/$windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
trap 'wineserver -k 2>/dev/null || true' EXIT
"$build/bench/vantrel_bench" --wine-host "$PWD/$windows/vantrel-host.exe" --wine-only "${driver_options[@]}"
