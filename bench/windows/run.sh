#!/usr/bin/env bash
# The Windows benchmarks under Wine, on the build in build-windows/ (built
# here if need be): what a reader that waits for its line costs, and what
# readers that their calls gave up on cost, and lines one at a time. Prints
# Markdown tables.
#
#   bash bench/windows/run.sh [--quick] [--old-module DLL] [--lines-only]
#
# 1. The CPU time that Wine's processes of the build's prefix spend while a
#    call's reader waits (vantrel_wait_cost.exe, its line written after the
#    wait), against the same processes while the program only sleeps: the
#    program itself, the Wine server and the console's host process all do
#    work for a wait. Each is summed over the threads of every process of the
#    prefix (/proc/PID/task/TID/schedstat, in ns), in a window inside the wait
#    that leaves out start-up and the end; and the program's own CPU time
#    (GetProcessTimes, which Wine counts in 10 ms steps). The Wine server's
#    own timers make the prefix's figure move by about 1 ms/s from run to
#    run, so each is the median of a few rounds.
# 2. How many readers that their calls gave up on the process holds before a
#    thread can no longer be started (vantrel_parked_readers.exe, an interrupt
#    1 ms into every wait), on a Unix pipe from the shell, which the wait
#    cannot watch, on a Windows pipe and on the console.
# 3. Lines one at a time on a Windows pipe (vantrel_bench_one_at_a_time.exe,
#    as bench/one_at_a_time.cpp on Linux), the line written a moment after
#    the prompt and at once, against --no-threads in the same run, and
#    against another build of the module (--old-module, a rev's vantrel.dll):
#    the median of 3 rounds of each. --lines-only runs this part alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=14
window_from=3
window_to=13
rounds=3
calls=20000
lines=1000
old_module=
lines_only=
while [ $# -gt 0 ]; do
    case "$1" in
    --quick)
        seconds=6
        window_from=2
        window_to=5
        rounds=1
        calls=2000
        lines=200
        ;;
    --lines-only)
        lines_only=1
        ;;
    --old-module)
        old_module=$(realpath "$2")
        shift
        ;;
    esac
    shift
done

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DVANTREL_BENCH=ON >/dev/null
cmake --build build-windows -j"$(nproc)" --target vantrel_wait_cost vantrel_parked_readers \
    vantrel_bench_one_at_a_time >/dev/null
build=$PWD/build-windows
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
work=$(mktemp -d)
socket=vantrel-bench-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

# The CPU ns that every process of the prefix has spent so far.
prefix_cpu_ns() {
    local total=0 process task ns
    for process in /proc/[0-9]*; do
        { tr '\0' '\n' <"$process/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null || continue
        for task in "$process"/task/*/schedstat; do
            { read -r ns _ <"$task"; } 2>/dev/null || continue
            total=$((total + ns))
        done
    done
    echo "$total"
}

# "PREFIX PROGRAM": CPU ms per second of the window while the mode's wait
# runs, of every process of the prefix and of the program alone (its own
# GetProcessTimes over the whole wait).
wait_cost() {
    local mode=$1 start end
    rm -f "$work/done"
    case "$mode" in
    console*)
        tmux -L "$socket" new-session -d -x 100 -y 24 \
            "cd '$build' && wine vantrel_wait_cost.exe $mode $seconds >'$work/out' 2>&1; touch '$work/done'"
        ;;
    *)
        (cd "$build" && wine vantrel_wait_cost.exe "$mode" "$seconds" >"$work/out" 2>&1; touch "$work/done") &
        ;;
    esac
    sleep "$window_from"
    start=$(prefix_cpu_ns)
    sleep $((window_to - window_from))
    end=$(prefix_cpu_ns)
    while [ ! -e "$work/done" ]; do sleep 0.2; done
    tmux -L "$socket" kill-server 2>/dev/null || true
    local program
    program=$(tr -d '\r' <"$work/out" | sed -n "s/^$mode: \([0-9.]*\) CPU ms over.*/\1/p")
    [ -n "$program" ] || { cat "$work/out" >&2; exit 1; }
    awk -v ns=$((end - start)) -v s=$((window_to - window_from)) -v p="$program" -v w="$seconds" \
        'BEGIN { printf "%.2f %.2f", ns / 1e6 / s, p / w }'
}

# The median of the numbers given.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

wine cmd /c exit >/dev/null 2>&1  # the prefix's processes are up before the first window
if [ -z "$lines_only" ]; then
modes=(idle pipe pipe-part console console-held console-typing)
declare -A prefix_ms program_ms
for round in $(seq "$rounds"); do
    for mode in "${modes[@]}"; do
        read -r total own <<<"$(wait_cost "$mode")"
        prefix_ms[$mode]+="$total "
        program_ms[$mode]+="$own "
    done
done
fi
# shellcheck disable=SC2086
row() { printf '| %s | %s | %s |\n' "$1" "$(median ${prefix_ms[$2]})" "$(median ${program_ms[$2]})"; }

# Readers given up on: "stalled ...: calls N, threads T, ...", or "done: ...".
parked() {
    local where=$1 result
    if [ "$where" = unix ]; then
        mkfifo "$work/silent"
        exec 8<>"$work/silent"
        result=$(cd "$build" && wine vantrel_parked_readers.exe "$calls" <"$work/silent" 2>&1 | tail -1)
        exec 8>&-
    elif [ "$where" = console ]; then
        rm -f "$work/done"
        tmux -L "$socket" new-session -d -x 100 -y 24 \
            "cd '$build' && wine vantrel_parked_readers.exe $calls >'$work/out' 2>&1; touch '$work/done'"
        while [ ! -e "$work/done" ]; do sleep 0.5; done
        result=$(tail -1 "$work/out")
    else
        result=$(cd "$build" && wine vantrel_parked_readers.exe "$calls" pipe 2>&1 | tail -1)
    fi
    printf '%s' "$result" | tr -d '\r' | sed -n 's/^\([a-z]*\).*calls \([0-9]*\), threads \([0-9]*\).*live blocks \([0-9]*\)$/\1 after \2 calls, \3 threads, \4 live blocks/p'
}
# "median p99 cpu" of lines one at a time: the round whose median is the
# median of 3, with its p99 and the program's CPU per line.
one_at_a_time() {
    local round rounds_out=()
    for round in 1 2 3; do
        rounds_out+=("$( (cd "$build" && wine vantrel_bench_one_at_a_time.exe vantrel-host.exe "$lines" "$@" \
            2>/dev/null) | tr -d '\r' |
            awk '{ v[$1] = $2 } END { printf "%s %s %s", v["median_us"], v["p99_us"], v["cpu_us_per_line"] }')")
    done
    printf '%s\n' "${rounds_out[@]}" | sort -g | sed -n 2p
}
declare -A lines_row
for when in later now; do
    lines_row[$when]=$(one_at_a_time "$when")
    lines_row[$when-direct]=$(one_at_a_time "$when" --no-threads)
    [ -z "$old_module" ] || lines_row[$when-old]=$(one_at_a_time "$when" --module "Z:$(printf '%s' "$old_module" | tr / '\\')")
done

if [ -z "$lines_only" ]; then
unix_pipe=$(parked unix)
windows_pipe=$(parked windows)
console_input=$(parked console)

printf '| CPU ms per s of a wait (median of %s rounds) | all of the prefix'"'"'s processes | the program alone |\n' "$rounds"
printf '|---|---:|---:|\n'
row "no call, the program only sleeping (the baseline)" idle
row "a reader waiting on a Windows pipe" pipe
row "a reader waiting on a Windows pipe, part of the line read" pipe-part
row "a reader waiting on the console, its input empty" console
row "a reader waiting on the console, a key release left in its input" console-held
row "a reader waiting on the console, part of a line typed without Enter (its read begun)" console-typing
printf '\n| readers given up on (%s interrupted calls at most) | until |\n|---|---|\n' "$calls"
printf '| standard input a Unix pipe (the wait cannot watch it) | %s |\n' "$unix_pipe"
printf '| standard input a Windows pipe | %s |\n' "$windows_pipe"
printf '| standard input the console | %s |\n' "$console_input"
fi

printf '\n| lines one at a time on a Windows pipe (%s lines, median of 3 rounds) | median µs | p99 µs | CPU µs a line, the program |\n|---|---:|---:|---:|\n' "$lines"
lines_table_row() {
    [ -n "${lines_row[$2]:-}" ] || return 0
    read -r median p99 cpu <<<"${lines_row[$2]}"
    printf '| %s | %s | %s | %s |\n' "$1" "$median" "$p99" "$cpu"
}
lines_table_row "written 1 ms after the prompt" later
lines_table_row "written 1 ms after the prompt, --no-threads" later-direct
lines_table_row "written 1 ms after the prompt, the other module" later-old
lines_table_row "written at once" now
lines_table_row "written at once, --no-threads" now-direct
lines_table_row "written at once, the other module" now-old
