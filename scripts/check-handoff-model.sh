#!/usr/bin/env bash
# Checks the model of the reader thread's hand-off (src/input/reader_thread.pml)
# exhaustively with spin, in one of its configurations: every state of it is
# explored twice, once for the assertions and the valid end states, once,
# with weak fairness, for the claim that every run finishes. Prints spin's
# figures (states, depth, time) for each, and the trail of the first fault
# it finds, replayed; exits 1 on a fault, 2 when it cannot run.
#
#   check-handoff-model.sh [--only safety|liveness] CONFIG [MUTANT] [WORK_DIR]
#
# CONFIG is SINGLE, SEQUENCE, NESTED or JUMP (the model's top comment says
# what each holds); MUTANT, if given and not "-", one of the model's seeded
# faults (MARK_BEFORE_WAKE, GIVEUP_KEEPS_DONE, READ_AFTER_END,
# FORGET_AFTER_LOOK; with NESTED, READ_ANY_INPUT and LOOP_AT_START), which
# the check must then find. The verifier is built
# in WORK_DIR (a temporary folder by default).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
model=$here/src/input/reader_thread.pml

only=
if [ "${1:-}" = --only ]; then
    only=$2
    shift 2
fi
config=${1:?usage: check-handoff-model.sh [--only safety|liveness] CONFIG [MUTANT] [WORK_DIR]}
mutant=${2:--}
work=${3:-}

command -v spin >/dev/null || { echo "spin is not installed (scripts/install-dependencies.sh)" >&2; exit 2; }
command -v gcc >/dev/null || { echo "gcc is not installed: spin's verifier is C" >&2; exit 2; }

# What each configuration needs beyond its name: the sequence of two calls
# with one line, which is what the second call can meet of the first (its
# line, its reader still reading, its break); the others with two, so that
# a line whose end a look can see may follow one whose end it cannot. The
# nested calls leave out the loop's returns that no one asked for and the
# slow looks, which the other configurations explore, so that every state
# of theirs fits a few GB. The hash table (2^N slots) is sized for each
# configuration's states; the two largest keep their states compressed.
defines=(-D"$config")
compress=()
case "$config" in
SINGLE) hash=21 ;;
SEQUENCE) defines+=(-DLINES=1) hash=23 ;;
NESTED) defines+=(-DSPURIOUS=0 -DSLOWLOOKS=0) hash=26 compress=(-DCOLLAPSE) ;;
JUMP) hash=26 compress=(-DCOLLAPSE) ;;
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
rm -f model.pml.trail
spin "${defines[@]}" -a model.pml >spin.out 2>&1 || { cat spin.out >&2; exit 2; }
# The depth bound is far above the deepest run (spin says so if it is not,
# and that fails the check too).
pan_flags=(-m2000000 -w"$hash")

# Prints spin's figures from a verifier's report, and whether it found a
# fault; returns 1 if it did.
report() {
    local name=$1 output=$2
    grep -E "^(pan:|State-vector| *[0-9.e+]+ states, stored|pan: elapsed time)" "$output" |
        grep -v "^pan: rate" | sed "s/^/$name: /"
    if grep -q "errors: 0" "$output" && ! grep -q "max search depth too small" "$output"; then
        echo "$name: no fault"
        return 0
    fi
    echo "$name: FAULT"
    if [ -f model.pml.trail ]; then
        echo "$name: the trail, replayed (the steps of each process, then the state at the end):"
        spin "${defines[@]}" -t -p -g -l model.pml 2>&1 | sed "s/^/  /" | tail -400
    fi
    return 1
}

status=0
if [ "$only" != liveness ]; then
    gcc -O2 -w -DNOCLAIM -DSAFETY "${compress[@]}" -o pan_safety pan.c || exit 2
    ./pan_safety "${pan_flags[@]}" >safety.out 2>&1
    report safety safety.out || status=1
fi
if [ "$status" = 0 ] && [ "$only" != safety ]; then
    rm -f model.pml.trail
    gcc -O2 -w -DNFAIR=4 "${compress[@]}" -o pan_liveness pan.c || exit 2
    # -A: the assertions were checked above; here only the claim
    ./pan_liveness -a -f -A "${pan_flags[@]}" >liveness.out 2>&1
    report liveness liveness.out || status=1
fi
exit $status
