#!/usr/bin/env bash
# vantrel-host.exe reading lines from the console under Wine, whose console
# reads from a real terminal: the program runs in a tmux session of its own
# and the keys are sent into it. Part of a line is typed, Ctrl-C ends the
# wait, the rest of the line and two more lines are typed ahead: the next
# calls get the typed lines whole and in order, and the Up key still recalls
# the last line. With --no-threads the line is read directly, and Ctrl-C
# does not end that read under Wine (on Windows it ends a console read); the
# calls get the same lines.
#
# One Ctrl-C is one interrupt: the program's control handler drops a second
# console event that comes within a few milliseconds of the first.
#
# A key call that a host event makes while a line call waits at the console
# takes the first key typed, and the line call the rest: none is lost, typed
# at once or one by one.
#
# The platform layer's reads of a console (a console full of mouse records,
# a read that begins at the first character, a key read meanwhile) run in
# the same kind of console (PLATFORM_CHECK_EXE console).
#
#   console_cases.sh HOST_EXE PLATFORM_CHECK_EXE
set -u
host=$1
platform_check=$2
. "$(dirname "$0")/tmux_session.sh" console

# typed_ahead OPTION...: the case, with the options given to the program.
typed_ahead() {
    cat >"$work/run" <<END
wine '$host' --keep-going $* "a = vantrel('p: ')" "b = vantrel('q: ')" "c = vantrel('r: ')" \\
    "d = vantrel('s: ')" "e = vantrel('t: ')" "f = vantrel('u: ')"
END
    in_session 100 "bash '$work/run'"
    shown "p: " || fail "$*: no prompt"
    sleep 0.3
    tmux -L "$socket" send-keys par
    sleep 0.3
    tmux -L "$socket" send-keys C-c
    # A wait that the interrupt ended says so before the rest is typed; a
    # direct read goes on, and its interrupt is told after its line.
    case "$*" in
    *--no-threads*) sleep 0.5 ;;
    *) shown "Interrupted" || fail "$*: the interrupt did not end the wait" ;;
    esac
    sleep 0.3
    tmux -L "$socket" send-keys tial Enter second Enter third Enter
    shown "'third'" || fail "$*: the typed lines did not come in"
    sleep 0.3
    tmux -L "$socket" send-keys Up Enter 2>/dev/null
    sleep 0.5
    # Lines for the calls that are left, if any are.
    tmux -L "$socket" send-keys fin Enter fin Enter 2>/dev/null
    session_ended

    local values interrupts
    values=$(tr -d '\r' <"$work/out" | grep -o "= '[a-z]*'" | sed "s/^= '//; s/'\$//" | tr '\n' ' ')
    interrupts=$(grep -c 'error: HOST:interrupted: Interrupted.' "$work/out")
    # The interrupted wait's call gets no line; the direct read's gets its
    # line, and the host tells the interrupt after it.
    local expected="partial second third third fin "
    case "$*" in *--no-threads*) expected="partial second third third fin fin " ;; esac
    [ "$values" = "$expected" ] || fail "$*: the calls got: $values"
    [ "$interrupts" = 1 ] || fail "$*: $interrupts interrupts"
    [ "$status" = 1 ] || fail "$*: status $status"
    [ "$failures" = 0 ] || od -c "$work/out" | head -30 >&2
}

# key_during_line GAP KEY...: the keys typed GAP seconds apart (0: in one
# go), then Enter, while the event's key call waits inside the line call's.
key_during_line() {
    local gap=$1
    shift
    in_session 100 "wine '$host' --event-after 500 'k = vantrel' \"x = vantrel('p: ')\""
    shown "p: " || fail "a key call during a line: no prompt"
    sleep 1.5
    if [ "$gap" = 0 ]; then
        tmux -L "$socket" send-keys "$(printf '%s' "$@")"
    else
        local key
        for key in "$@"; do
            tmux -L "$socket" send-keys "$key"
            sleep "$gap"
        done
    fi
    sleep 0.5
    tmux -L "$socket" send-keys Enter
    session_ended
    local keys
    keys=$(printf '%s' "$@")
    tr -d '\r' <"$work/out" | grep -q "k = '${keys:0:1}'\$" && tr -d '\r' <"$work/out" | grep -qx "x = '${keys:1}'" ||
        fail "a key call during a line, keys $gap s apart: got '$(tr -d '\r' <"$work/out" | grep '=' | tr '\n' ' ')'"
}

# keys_across_a_key_call: keys typed 100 ms apart from just after the
# prompt, the event's key call coming in the middle of them (or, on a slow
# start, before them), then Enter, then one more key. Whichever of the two
# reads took the console first, none loses a key: the line's read, begun at
# the first key, makes the key call wait for its end and the key after
# Enter; a key read begun first takes the first key, and the line the rest.
keys_across_a_key_call() {
    in_session 100 "wine '$host' --event-after 1500 'k = vantrel' \"x = vantrel('p: ')\""
    shown "p: " || fail "keys across a key call: no prompt"
    sleep 0.2
    local key
    for key in a b c d e f g h i j k l m n o; do
        tmux -L "$socket" send-keys "$key"
        sleep 0.1
    done
    tmux -L "$socket" send-keys Enter
    sleep 0.5
    tmux -L "$socket" send-keys z
    session_ended
    local got
    got=$(tr -d '\r' <"$work/out" | grep -o "[kx] = '[a-z]*'" | tr '\n' ' ')
    [ "$got" = "k = 'z' x = 'abcdefghijklmno' " ] || [ "$got" = "k = 'a' x = 'bcdefghijklmno' " ] ||
        fail "keys across a key call: got '$got'"
}

typed_ahead
typed_ahead --no-threads
for round in 1 2; do
    keys_across_a_key_call
done
for round in 1 2 3; do
    key_during_line 0 a b c d e f g h i j k l m n o p q r s t u v w x y z
done
key_during_line 0.1 a b c d e f g h i j

in_session 100 "wine '$platform_check' console"
session_ended
[ "$status" = 0 ] || fail "the look at the console: $(cat "$work/out" 2>/dev/null)"
exit $((failures > 0))
