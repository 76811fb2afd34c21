#!/usr/bin/env bash
# vantrel-host.exe's single key under Wine. Wine's console reads keys from a
# real terminal, so the program runs in a tmux session of its own and the
# keys are sent into it once the program has put the terminal into its raw
# mode: 'y' gives 'y', Enter a carriage return, Ctrl-J (a line feed) the
# empty string, two calls take two keys, an arrow key's two codes (224,
# then its scan code) are two calls' keys, the key whose byte is 0xFF is a
# key, and Ctrl-C either is a key or interrupts (Wine). Without any console
# the call ends with an error.
#
#   key_cases.sh HOST_EXE
set -u
host=$1
. "$(dirname "$0")/tmux_session.sh" keys

# typed STATEMENTS KEY...: runs the statements in a terminal, sends each key
# with tmux send-keys as soon as the program waits for it; leaves what the
# program wrote in $work/out and its status in $status.
typed() {
    local statements=$1
    shift
    in_session 80 "wine '$host' $statements"
    local terminal
    terminal=$(tmux -L "$socket" display -p '#{pane_tty}')
    local key i
    for key in "$@"; do
        # The program is ready for a key once line editing is off.
        for ((i = 0; i < 600; ++i)); do
            stty -F "$terminal" -a 2>/dev/null | grep -q -- '-icanon' && break
            [ -e "$work/done" ] && break
            sleep 0.05
        done
        tmux -L "$socket" send-keys "$key"
        sleep 0.3
    done
    session_ended
}

# keys STATEMENTS EXPECTED_FORMAT KEY...: the keys typed give that output
# and status 0.
keys() {
    local statements=$1 expected=$2
    shift 2
    typed "$statements" "$@"
    printf -- "$expected" >"$work/expected"
    [ "$status" = 0 ] || fail "$statements: status $status"
    cmp -s "$work/expected" "$work/out" || fail "$statements $*: got '$(od -An -c "$work/out" | head -3)'"
}

keys "'k = vantrel'" "k = 'y'\r\n" y
keys "'k = vantrel'" "k = '\r'\r\n" Enter
keys "'k = vantrel()'" "k = ''\r\n" C-j
keys "'a = vantrel' 'b = vantrel'" "a = 'x'\r\nb = 'y'\r\n" x y
keys "'a = vantrel' 'b = vantrel'" "a = '\340'\r\nb = 'H'\r\n" Up
# A no-break space is the byte 0xFF in the console's code page (437, or 850):
# the runtime's _getch gives it as -1, which is a key like any other.
keys "'k = vantrel'" "k = '\377'\r\n" $'\u00a0'

# Ctrl-C during the key wait. On Windows the key read takes it as code 3.
# Wine's console leaves the terminal's signal keys on in the key read's raw
# mode, so the terminal turns Ctrl-C into SIGINT, which Wine hands to the
# control handler; the key read sees nothing until the next key. The host
# keeps the interrupt, since no loop runs, and raises it once the call has
# returned that key. Either outcome passes; a hang or a crash does not.
typed "'k = vantrel'" C-c y
printf "k = '\003'\r\n" >"$work/windows"
printf "k = 'y'\r\nerror: HOST:interrupted: Interrupted.\r\n" >"$work/wine"
if ! { [ "$status" = 0 ] && cmp -s "$work/windows" "$work/out"; } &&
    ! { [ "$status" = 1 ] && cmp -s "$work/wine" "$work/out"; }; then
    fail "Ctrl-C during the key wait: status $status, got '$(od -An -c "$work/out" | head -3)'"
fi

setsid wine "$host" "k = vantrel" </dev/null >"$work/out" 2>"$work/err"
status=$?
printf 'error: TOVRIK:vantrel:noConsole: There is no console to read a key from.\r\n' >"$work/expected"
[ "$status" = 1 ] && cmp -s "$work/expected" "$work/err" ||
    fail "no console: status $status, err '$(cat "$work/err")'"

exit $((failures > 0))
