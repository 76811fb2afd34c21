#!/usr/bin/env bash
# How many lines are lost when interrupts end calls while lines wait or
# arrive: every line that comes after an interrupt is meant to reach a later
# call, whole and in order. Prints one Markdown table.
#
#   bash bench/lines_lost.sh [--quick]
#
# Each run gives vantrel-host more calls than it should need, with
# --keep-going and --interrupt-after (an interrupt once a run of the host's
# loop has lasted that long), and counts the lines that came back, the
# interrupts, and the lines that never came (the input is numbered, so a line
# out of order would show as well). The rows:
#   waiting    all the lines are in the pipe before the first call, and an
#              interrupt 1 ms into a run of the loop;
#   arriving   a line every 5 ms, and an interrupt 3 ms into a run;
#   loaded     the same with a busy loop on every core.
# On Linux in build/ (built here if need be), each host error style; under
# Wine in build-windows/ (where it exists: the suite's build), the lines
# waiting in a Windows pipe (vantrel_feed.exe).
set -euo pipefail
cd "$(dirname "$0")/.."
lines=600
if [ "${1:-}" = --quick ]; then
    lines=100
fi

[ -x build/vantrel-host ] || { cmake -S . -B build >/dev/null && cmake --build build -j"$(nproc)" >/dev/null; }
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
    local system=$1 style=$2 case=$3 after=$4
    local got interrupts lost order
    read -r got interrupts lost order < <(count)
    echo "| $system | $style | $case | $after ms | $lines | $got | $interrupts | $lost | $order |"
}

numbered() { seq -f 'line%g' 1 "$lines"; }
paced() {
    local i
    for ((i = 1; i <= lines; ++i)); do
        printf 'line%d\n' "$i"
        sleep 0.005
    done
}

echo "| system | host errors | lines | interrupt after | lines sent | lines taken | interrupts | lines lost | in order |"
echo "|---|---|---|---|---|---|---|---|---|"
# linux STYLE CASE: one run on Linux, and its row.
linux() {
    local style=$1 case=$2 after=3 source=paced
    calls $((lines * 6))
    case $case in waiting*)
        after=1 source=numbered
        ;;
    esac
    case $case in *loaded) load_every_core ;; esac
    "$source" | build/vantrel-host --host-errors "$style" --keep-going --interrupt-after "$after" \
        "${statements[@]}" >"$work/out" 2>"$work/err" || true
    stop_busy
    row Linux "$style" "$case" "$after"
}

for style in exception jump; do
    for case in waiting "waiting, loaded" arriving "arriving, loaded"; do
        linux "$style" "$case"
    done
done

if [ -f build-windows/vantrel_feed.exe ] && command -v wine >/dev/null; then
    export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
    calls $((lines * 2))
    text=$(numbered | sed 's/$/\\n/' | tr -d '\n')
    for style in exception seh jump; do
        for case in waiting "waiting, loaded"; do
            [ "$case" = waiting ] || load_every_core
            wine build-windows/vantrel_feed.exe "write:$text" -- build-windows/vantrel-host.exe \
                --host-errors "$style" --keep-going --interrupt-after 1 "${statements[@]}" \
                >"$work/out" 2>"$work/err" || true
            stop_busy
            row "Windows pipe (Wine)" "$style" "$case" 1
        done
    done
    wineserver -k 2>/dev/null || true
fi
