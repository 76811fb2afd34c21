#!/usr/bin/env bash
# How many lines are lost when interrupts end calls while lines wait or
# arrive: every line is meant to reach some call, whole and in order, since a
# call that an interrupt ends returns nothing. Prints one Markdown table.
#
#   bash bench/lines_lost.sh [--quick] [--no-wine] [--build DIR]
#
# Each run gives vantrel-host more calls than it should need, with
# --keep-going, and counts the lines that came back, the interrupts, and the
# lines that never came (the input is numbered, so a line out of order would
# show as well). The rows:
#   waiting          all the lines are in the pipe before the first call, and
#                    an interrupt 1 ms into a run of the host's loop
#                    (--interrupt-after);
#   arriving         a line every 5 ms, and an interrupt 3 ms into a run;
#   in two pieces    the same, each line written in two pieces 1 ms apart;
#   before Ctrl-C    each line written 0 to 300 us before a SIGINT, then a
#                    pause of 1 to 2 ms (bench/ctrl_c_after_lines.py), or
#                    under Wine the host's console interrupt;
#   ..., loaded      the same with a busy loop on every core.
# And long lines, 20 to 300 KB each, written in pieces of 1 to 8 KB a
# millisecond apart (bench/long_lines_lost.py), into a pipe of the default
# size, a pipe of 1 MiB and a Unix stream socket, each line interrupted while
# it arrives: a SIGINT after a random piece, or --interrupt-in-run N with N
# random in runs of 3 lines; every line must come back whole, in order.
# On Linux in build/ or the build that --build names (built here if need
# be, so that the rows can name the tree they ran), each host error style, 600
# lines a row; under Wine in build-windows/ (where it exists: the suite's
# build), 300 lines a row fed through a Windows pipe (vantrel_feed.exe), each
# style.
set -euo pipefail
cd "$(dirname "$0")/.."
lines=600 long_lines=45 wine=yes build=build
while [ $# -gt 0 ]; do
    case $1 in
    --quick) lines=100 long_lines=9 ;;
    --no-wine) wine=no ;;
    --build) build=${2:?--build needs a directory} && shift ;;
    *) echo "usage: bash bench/lines_lost.sh [--quick] [--no-wine] [--build DIR]" >&2 && exit 2 ;;
    esac
    shift
done

[ -x "$build/vantrel-host" ] || { cmake -S . -B "$build" >/dev/null && cmake --build "$build" -j"$(nproc)" >/dev/null; }
host=$build/vantrel-host
work=$(mktemp -d)
busy=()
load_every_core() {
    local core
    for ((core = 0; core < $(nproc); ++core)); do
        (while :; do :; done) &
        busy+=($!)
    done
}
stop_busy() {
    local pid
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
    busy=()
}
trap 'stop_busy; rm -rf "$work"' EXIT

# The statements of COUNT calls, in $statements.
calls() {
    local i
    statements=()
    for ((i = 0; i < $1; ++i)); do statements+=("x = vantrel('')"); done
}

# Reads the host's output and error; prints "lines interrupts lost order".
count() {
    local got interrupts lost order
    got=$(tr -d '\r' <"$work/out" | sed -n "s/^x = 'line\([0-9]*\)'$/\1/p")
    interrupts=$(tr -d '\r' <"$work/err" | grep -c 'HOST:interrupted' || true)
    lost=$((lines - $(printf '%s\n' "$got" | grep -c . || true)))
    order=yes
    [ "$(printf '%s\n' "$got" | sort -n | uniq)" = "$got" ] || order=no
    # Without an empty result at the end the calls ran out before the input.
    tr -d '\r' <"$work/out" | grep -qxF 'x = [](0x0)' || order="$order (calls ran out)"
    echo "$(printf '%s\n' "$got" | grep -c . || true) $interrupts $lost $order"
}

row() {
    local system=$1 style=$2 case=$3 interrupt=$4
    local got interrupts lost order
    read -r got interrupts lost order < <(count)
    echo "| $system | $style | $case | $interrupt | $lines | $got | $interrupts | $lost | $order |"
}

numbered() { seq -f 'line%g' 1 "$lines"; }
paced() {
    local i
    for ((i = 1; i <= lines; ++i)); do
        printf 'line%d\n' "$i"
        sleep 0.005
    done
}
in_pieces() {
    local i
    for ((i = 1; i <= lines; ++i)); do
        printf 'line%d' "$i"
        sleep 0.001
        printf '\n'
        sleep 0.004
    done
}

echo "| system | host errors | lines | interrupt | lines sent | lines taken | interrupts | lines lost | in order |"
echo "|---|---|---|---|---|---|---|---|---|"
# linux STYLE CASE: one run on Linux, and its row.
linux() {
    local style=$1 case=$2 after=3 source=paced interrupt
    calls $((lines * 6))
    case $case in
    waiting*) after=1 source=numbered ;;
    "in two pieces"*) source=in_pieces ;;
    esac
    case $case in *loaded) load_every_core ;; esac
    if [[ $case == "before Ctrl-C"* ]]; then
        interrupt="Ctrl-C"
        python3 bench/ctrl_c_after_lines.py "$work/out" "$work/err" "$lines" "$host" \
            --host-errors "$style" --keep-going "${statements[@]}" || true
    else
        interrupt="after $after ms"
        "$source" | "$host" --host-errors "$style" --keep-going --interrupt-after "$after" \
            "${statements[@]}" >"$work/out" 2>"$work/err" || true
    fi
    stop_busy
    row Linux "$style" "$case" "$interrupt"
}

for style in exception jump; do
    for case in waiting arriving "in two pieces" "before Ctrl-C"; do
        linux "$style" "$case"
        linux "$style" "$case, loaded"
    done
done

# long_row STYLE KIND MODE LOADED: one row of long lines on Linux.
long_row() {
    local style=$1 kind=$2 mode=$3 loaded=$4 stdin interrupt sent got interrupts lost order
    case $kind in
    pipe) stdin="pipe" ;;
    big-pipe) stdin="pipe of 1 MiB" ;;
    socket) stdin="stream socket" ;;
    esac
    interrupt="Ctrl-C while it arrives"
    [ "$mode" = in-run ] && interrupt="in a run of the loop (--interrupt-in-run)"
    [ -n "$loaded" ] && load_every_core
    read -r sent got interrupts lost order < <(python3 bench/long_lines_lost.py "$kind" "$mode" "$long_lines" \
        20270103 -- "$host" --host-errors "$style" --keep-going)
    stop_busy
    echo "| Linux | $style | 20–300 KB in pieces, $stdin$loaded | $interrupt | $sent | $got | $interrupts |" \
        "$lost | $order |"
}

for style in exception jump; do
    for kind in pipe big-pipe socket; do
        for mode in ctrl-c in-run; do
            long_row "$style" "$kind" "$mode" ""
            long_row "$style" "$kind" "$mode" ", loaded"
        done
    done
done

# windows_steps CASE: the feeder's steps for the case, in $steps.
windows_steps() {
    local i
    steps=()
    case $1 in
    waiting*) steps=("write:$(numbered | sed 's/$/\\n/' | tr -d '\n')") ;;
    "in two pieces"*)
        for ((i = 1; i <= lines; ++i)); do steps+=("write:line$i" sleep:1 'write:\n' sleep:4); done
        ;;
    "before Ctrl-C"*)
        for ((i = 1; i <= lines; ++i)); do steps+=("write:line$i\\n" interrupt sleep:2); done
        ;;
    esac
}

if [ $wine = yes ] && [ -f build-windows/vantrel_feed.exe ] && command -v wine >/dev/null; then
    export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
    # A Windows command line (32 K characters) holds the calls and the
    # feeder's steps of half as many lines.
    lines=$((lines / 2))
    calls $((lines * 3))
    for style in exception seh jump; do
        for case in waiting "waiting, loaded" "in two pieces" "in two pieces, loaded" "before Ctrl-C" \
            "before Ctrl-C, loaded"; do
            windows_steps "$case"
            interrupt="after 1 ms" options=(--interrupt-after 1)
            case $case in
            "in two pieces"*) interrupt="after 3 ms" options=(--interrupt-after 3) ;;
            "before Ctrl-C"*) interrupt="Ctrl-C" options=() ;;
            esac
            case $case in *loaded) load_every_core ;; esac
            wine build-windows/vantrel_feed.exe "${steps[@]}" -- build-windows/vantrel-host.exe \
                --host-errors "$style" --keep-going "${options[@]}" "${statements[@]}" \
                >"$work/out" 2>"$work/err" || true
            stop_busy
            row "Windows pipe (Wine)" "$style" "$case" "$interrupt"
        done
    done
    wineserver -k 2>/dev/null || true
fi
