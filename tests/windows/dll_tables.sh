#!/usr/bin/env bash
# The module's headers and tables: a PE32 DLL for Intel 80386; exactly one
# export, zubFunction, undecorated; no import of a compiler runtime DLL
# (libgcc, libstdc++, winpthread and the like), only Windows' own DLLs and
# the host DLLs that the build was configured with, each of them, and each
# host operation from the DLL that its prefix maps to.
#
#   dll_tables.sh OBJDUMP MODULE_DLL HOST_DLLS
#
# HOST_DLLS is the build setting VANTREL_HOST_DLLS: PREFIX=DLL pairs,
# separated by semicolons.
set -u
objdump=$1
module=$2
IFS=';' read -r -a mapping <<<"$3"
tables=$("$objdump" -p "$module") || exit 1
failures=0

fail() {
    echo "FAILED: $*" >&2
    failures=1
}

for header in 'file format pei-i386' '^\s*DLL$' '^Magic\s.*\(PE32\)$'; do
    printf '%s\n' "$tables" | grep -Eq "$header" || fail "the headers lack '$header'"
done

exports=$(printf '%s\n' "$tables" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *[0-9]*\] //p')
[ "$exports" = zubFunction ] || fail "the exports are: $exports"

# "DLL FUNCTION" for every function imported by name.
imports=$(printf '%s\n' "$tables" | awk '
    /^[[:space:]]*DLL Name: / { dll = $3; print dll; next }
    dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, $3 }
    /^$/ { dll = "" }')

# The prefix of a host operation: the configured prefix that begins its name.
prefixOf() {
    local pair best=''
    for pair in "${mapping[@]}"; do
        local prefix=${pair%%=*}
        [[ $1 == "$prefix"* && ${#prefix} -gt ${#best} ]] && best=$prefix
    done
    printf '%s' "$best"
}

dllOf() {
    local pair
    for pair in "${mapping[@]}"; do
        [ "${pair%%=*}" = "$1" ] && printf '%s' "${pair#*=}"
    done
}

isHostDll() {
    local pair
    for pair in "${mapping[@]}"; do
        [ "${pair#*=}" = "$1" ] && return 0
    done
    return 1
}

windows='^(KERNEL32|msvcrt|USER32|ADVAPI32|ntdll)\.dll$'
while read -r dll function; do
    if isHostDll "$dll"; then
        [ -z "$function" ] && continue
        prefix=$(prefixOf "$function")
        [ -n "$prefix" ] && [ "$(dllOf "$prefix")" = "$dll" ] ||
            fail "$function is imported from $dll, but its prefix (${prefix:-none}) maps to '$(dllOf "$prefix")'"
    elif ! printf '%s\n' "$dll" | grep -Eiq "$windows"; then
        [ -z "$function" ] && fail "the module imports $dll"
    fi
done <<<"$imports"

for pair in "${mapping[@]}"; do
    printf '%s\n' "$imports" | grep -qx "${pair#*=}" || fail "the module does not import ${pair#*=} (${pair%%=*})"
done
exit $failures
