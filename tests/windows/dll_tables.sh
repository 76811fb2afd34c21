#!/usr/bin/env bash
# The module's headers and tables: a PE32 DLL for Intel 80386; exactly one
# export, zubFunction, undecorated; no import of a compiler runtime DLL
# (libgcc, libstdc++, winpthread and the like), only Windows' own DLLs and
# the stand-in host's.
#
#   dll_tables.sh OBJDUMP MODULE_DLL
set -u
objdump=$1
module=$2
tables=$("$objdump" -p "$module") || exit 1
failures=0

for header in 'file format pei-i386' '^\s*DLL$' '^Magic\s.*\(PE32\)$'; do
    if ! printf '%s\n' "$tables" | grep -Eq "$header"; then
        echo "FAILED: the headers lack '$header'" >&2
        failures=1
    fi
done

exports=$(printf '%s\n' "$tables" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *[0-9]*\] //p')
if [ "$exports" != zubFunction ]; then
    echo "FAILED: the exports are: $exports" >&2
    failures=1
fi

imports=$(printf '%s\n' "$tables" | sed -n 's/^\s*DLL Name: //p')
allowed='^(KERNEL32|msvcrt|USER32|ADVAPI32|ntdll|vantrel-standin)\.dll$'
while read -r dll; do
    if ! printf '%s\n' "$dll" | grep -Eiq "$allowed"; then
        echo "FAILED: the module imports $dll" >&2
        failures=1
    fi
done <<<"$imports"
printf '%s\n' "$imports" | grep -qix 'vantrel-standin.dll' || {
    echo "FAILED: the module does not import the stand-in host's DLL" >&2
    failures=1
}
exit $failures
