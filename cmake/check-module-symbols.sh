#!/usr/bin/env bash
# The link check of the Linux module, run by the build after each link of
# vantrel.so. The module leaves the host's operations undefined, to be bound
# to the process that loads it, so it cannot be linked with --no-undefined;
# this check keeps what that option gave, and a misspelt host call still
# fails the build. It requires that
#  - the module needs no library but the C and C++ runtime's, and carries no
#    RPATH or RUNPATH;
#  - every undefined symbol is a host operation (a name that a definition
#    file of the host interface, host_interface/*.def, lists), or is defined by one of
#    the runtime libraries that the module needs, as the compiler finds them,
#    or, in a sanitized build, is one that the sanitizer runtime exports from
#    the program (the dynamic lists that the compiler links programs with).
# Weak undefined symbols (optional hooks of the C runtime's start-up files)
# never stop a load, and are left alone.
#
#   check-module-symbols.sh CXX SANITIZE NM READELF MODULE DEFINITION_FILE...
#
# SANITIZE is what -fsanitize= was given, or empty.
set -u
cxx=$1
sanitize=$2
nm=$3
readelf=$4
module=$5
shift 5
failures=0

fail() {
    echo "$module: $*" >&2
    failures=1
}

dynamic=$("$readelf" -d "$module") || exit 1
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
runtime='^(libc|libm|libstdc\+\+|libgcc_s|ld-linux[-a-z0-9_]*)\.so(\.[0-9]+)*$'
for library in $needed; do
    [[ $library =~ $runtime ]] || fail "needs $library, which is not a library of the C or C++ runtime"
done
if printf '%s\n' "$dynamic" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "has a library search path: $(printf '%s\n' "$dynamic" | grep -E '\((RPATH|RUNPATH)\)')"
fi

# The names that the module may leave undefined.
declare -A allowed
for name in $(awk 'FNR == 1 { listing = 0 }
                   /^EXPORTS/ { listing = 1; next }
                   listing && NF && $1 !~ /^;/ { print $1 }' "$@"); do
    allowed[$name]=1
done
for library in $needed; do
    [[ $library =~ $runtime ]] || continue
    path=$("$cxx" -print-file-name="$library")
    if [ "${path#/}" = "$path" ]; then
        fail "cannot find $library, which it needs"
        continue
    fi
    for name in $("$nm" -D --defined-only "$path" | awk '{ sub(/@.*/, "", $NF); print $NF }'); do
        allowed[$name]=1
    done
done
patterns=()
if [ -n "$sanitize" ]; then
    lists=$("$cxx" -fsanitize="$sanitize" -### -x c++ /dev/null -o /dev/null 2>&1 |
        grep -o -- '--dynamic-list=[^" ]*' | cut -d= -f2-)
    [ -n "$lists" ] || fail "cannot tell which symbols the sanitizer runtime of $cxx exports"
    for list in $lists; do
        mapfile -t -O "${#patterns[@]}" patterns < <(sed -n 's/^[[:space:]]*\([^[:space:]{};]*\);.*/\1/p' "$list")
    done
fi

sanitizerExports() {
    local pattern
    for pattern in "${patterns[@]}"; do
        # shellcheck disable=SC2053  # the pattern is a glob, as in the list
        [[ $1 == $pattern ]] && return 0
    done
    return 1
}

undefined=$("$nm" -D --undefined-only "$module" | awk '$1 == "U" { sub(/@.*/, "", $2); print $2 }') || exit 1
for name in $undefined; do
    [ -n "${allowed[$name]:-}" ] && continue
    sanitizerExports "$name" && continue
    fail "leaves $name undefined, which is neither a host operation (host_interface/*.def) nor the runtime's"
done
exit $failures
