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
# The platform layer's look at a console full of mouse records runs in the
# same kind of console (PLATFORM_CHECK_EXE console).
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

typed_ahead
typed_ahead --no-threads

in_session 100 "wine '$platform_check' console"
session_ended
[ "$status" = 0 ] || fail "the look at the console: $(cat "$work/out" 2>/dev/null)"
exit $((failures > 0))
