#!/usr/bin/env bash
# Checks the model of the reader thread's hand-off (src/input/reader_thread.pml)
# exhaustively with spin, in one of its configurations. Every state is
# explored up to three times: for the assertions and the valid end states
# ("safety"); the same with the reader's pause between breaks ended only by
# its wake, so that a call that needs the reader to break again shows as a
# run that stops ("progress", left out where a loop of the host's own takes
# breaks, which only a break again answers); and, with weak fairness, for the
# claim that every run finishes ("liveness"). Prints spin's figures for each
# run (states, depth, time, memory), and the first fault that it finds,
# replayed, with where each process stopped; exits 1 on a fault, 2 when it
# cannot run.
#
#   check-handoff-model.sh [--only safety|progress|liveness] CONFIG [MUTANT] [WORK_DIR]
#
# CONFIG is one of the model's configurations, named in its top comment:
# SINGLE, SEQUENCE, NESTED, HOSTLOOP, PROMPT, JUMP, CONSOLE (the fast ones), the
# larger NESTED2, SEQUENCE2, CONSOLE_NESTED (CTest's label "exhaustive"),
# or NESTED_ERRORS and PACKETS, which find faults of the protocol. MUTANT, if
# given and not "-", is one of the model's seeded faults, which the check
# must then find. The verifier is built in WORK_DIR (a temporary folder by
# default).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
model=$here/src/input/reader_thread.pml

only=
if [ "${1:-}" = --only ]; then
    only=$2
    shift 2
fi
usage="usage: check-handoff-model.sh [--only safety|progress|liveness] CONFIG [MUTANT] [WORK_DIR]"
config=${1:?$usage}
mutant=${2:--}
work=${3:-}

command -v spin >/dev/null || { echo "spin is not installed (scripts/install-dependencies.sh)" >&2; exit 2; }
command -v gcc >/dev/null || { echo "gcc is not installed: spin's verifier is C" >&2; exit 2; }

# Each configuration's defines (the model's top comment says what they
# hold), whether its progress run applies, and its hash table (2^N slots),
# sized for its states.
progress=yes
case "$config" in
SINGLE) defines=(-DSINGLE -DLINES=2 -DSTARTFAILS) hash=24 ;;
SEQUENCE) defines=(-DSEQUENCE) hash=25 ;;
NESTED) defines=(-DNESTED) hash=25 ;;
HOSTLOOP) defines=(-DNESTED -DHOSTLOOP) hash=25 progress=no ;;
PROMPT) defines=(-DSEQUENCE -DHOSTLOOP) hash=25 progress=no ;;
JUMP) defines=(-DJUMP) hash=25 ;;
CONSOLE) defines=(-DSEQUENCE -DCONSOLE) hash=25 ;;
NESTED2) defines=(-DNESTED -DHOSTLOOP -DLINES=2) hash=26 progress=no ;;
SEQUENCE2) defines=(-DSEQUENCE -DLINES=2 -DSTARTFAILS) hash=26 ;;
CONSOLE_NESTED) defines=(-DNESTED -DCONSOLE -DHOSTLOOP) hash=25 progress=no ;;
NESTED_ERRORS) defines=(-DNESTED -DINNER_ERRORS) hash=25 ;;
PACKETS) defines=(-DNESTED -DPACKETS -DLINES=2) hash=26 ;;
*) echo "unknown configuration $config" >&2; exit 2 ;;
esac
[ "$mutant" = - ] || defines+=(-DMUTANT_"$mutant")

if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
cd "$work" || exit 2
cp "$model" model.pml
# The depth bound is far above the deepest run (spin says so if it is not,
# and that fails the check too).
pan_flags=(-m2000000 -w"$hash")

# Prints spin's figures from a verifier's report, and whether it found a
# fault; returns 1 if it did, with the trail replayed and, for each process,
# the line of the model where it stopped (an inline's first line for a step
# within it).
report() {
    local name=$1 output=$2
    shift 2
    grep -E "^(pan:[0-9]|State-vector| *[0-9.e+]+ states, stored|pan: elapsed time|[[:space:]]*[0-9.]+[[:space:]]+total actual memory)" \
        "$output" | sed "s/^/$name: /"
    if grep -q "errors: 0" "$output" && ! grep -q "max search depth too small" "$output"; then
        echo "$name: no fault"
        return 0
    fi
    echo "$name: FAULT"
    if [ -f model.pml.trail ]; then
        spin "$@" -t -p -g -l model.pml >trail.txt 2>&1
        echo "$name: the trail, replayed (the steps of each process, then the state at the end):"
        sed "s/^/  /" trail.txt | tail -400
        echo "$name: where each process stopped:"
        grep -E "^ *[0-9]+:\s+proc +[0-9]+ \([^)]*\) model\.pml:[0-9]+ \(state [0-9]+\)( <valid end state>)?$" trail.txt |
            sed -nE 's/^ *[0-9]+:\s+proc +([0-9]+) \(([^)]*)\) model\.pml:([0-9]+) \(state [0-9]+\)(.*)$/\1 \2 \3\4/p' |
            while read -r pid process line valid; do
                echo "$name: stopped: proc $pid $process${valid:+ (valid end)} at: $(sed -n "${line}p" model.pml | sed 's/^ *//')"
            done
    fi
    return 1
}

# One run: spin's verifier for the model with these defines, built with
# these flags and run with these.
run() {
    local name=$1
    local -a spin_defines build run_flags
    IFS=' ' read -r -a spin_defines <<<"$2"
    IFS=' ' read -r -a build <<<"$3"
    IFS=' ' read -r -a run_flags <<<"$4"
    rm -f model.pml.trail pan pan.*
    spin "${spin_defines[@]}" -a model.pml >spin.out 2>&1 || { cat spin.out >&2; exit 2; }
    gcc -O2 -w "${build[@]}" -o pan pan.c || exit 2
    ./pan "${run_flags[@]}" "${pan_flags[@]}" >"$name.out" 2>&1
    report "$name" "$name.out" "${spin_defines[@]}"
}

status=0
if [ -z "$only" ] || [ "$only" = safety ]; then
    run safety "${defines[*]} -DREBREAKS=1" "-DNOCLAIM -DSAFETY" "" || status=1
fi
if [ "$status" = 0 ] && [ "$progress" = yes ] && { [ -z "$only" ] || [ "$only" = progress ]; }; then
    run progress "${defines[*]} -DREBREAKS=0" "-DNOCLAIM -DSAFETY" "" || status=1
fi
if [ "$status" = 0 ] && { [ -z "$only" ] || [ "$only" = liveness ]; }; then
    # -A: the assertions were checked above; here only the claim
    run liveness "${defines[*]} -DREBREAKS=1" "-DNFAIR=4" "-a -f -A" || status=1
fi
exit $status
