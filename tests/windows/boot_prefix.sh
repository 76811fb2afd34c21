#!/usr/bin/env bash
# The Windows suite's fixture: boots the build tree's Wine prefix from no
# running Wine process of it, waits until the prefix is written out and its
# server has ended, then runs the program once on the fresh prefix. Wine has
# been seen to kill a program (SIGKILL, status 137) a second after a fresh
# prefix booted; that kill meets this first run, which is tried again on
# status 137 alone, so the tests after it start on a prefix that has settled.
# Any other failure fails the fixture, and with it the suite.
#
#   boot_prefix.sh WINEBOOT WINESERVER HOST_EXE
set -u
wineboot=$1
wineserver=$2
host=$3

"$wineserver" -k 2>/dev/null
"$wineboot" -i >/dev/null 2>&1
"$wineserver" -w
for attempt in 1 2 3; do
    wine "$host" --version >/dev/null
    status=$?
    [ "$status" = 137 ] || exit "$status"
    echo "the first run on the fresh prefix was killed (attempt $attempt); running it again" >&2
done
exit 137
