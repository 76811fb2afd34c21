# The terminal of the suites that run vantrel-host.exe at Wine's console
# (console_cases.sh, key_cases.sh). Wine's console reads from a real
# terminal, so each run is a tmux session of its own, on a tmux server that
# only this script uses. Sourced, not run:
#
#   . tmux_session.sh NAME
#
# NAME tags the server and the failures. Sets $work, a folder that goes at
# the exit with the server, and $failures; defines fail, in_session, shown
# and session_ended.
session_name=$1
work=$(mktemp -d)
socket=vantrel-$session_name-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAILED [$session_name] $1" >&2
    failures=$((failures + 1))
}

# in_session WIDTH COMMAND: runs the shell command in a new session of WIDTH
# columns, its output and error in $work/out, and its status in $work/done
# once it ends.
in_session() {
    rm -f "$work/out" "$work/done"
    tmux -L "$socket" new-session -d -x "$1" -y 24 "$2 >'$work/out' 2>&1; echo \$? >'$work/done'"
}

# shown TEXT: waits until the output holds TEXT; false if the command ended
# first or 30 s passed.
shown() {
    local i
    for ((i = 0; i < 600; ++i)); do
        grep -qF -- "$1" "$work/out" 2>/dev/null && return 0
        [ -e "$work/done" ] && return 1
        sleep 0.05
    done
    return 1
}

# session_ended: waits up to 30 s for the command to end, then ends the
# session; sets $status to the command's, empty if it never ended.
session_ended() {
    local i
    for ((i = 0; i < 600; ++i)); do
        [ -e "$work/done" ] && break
        sleep 0.05
    done
    tmux -L "$socket" kill-server 2>/dev/null
    status=$(cat "$work/done" 2>/dev/null)
}
