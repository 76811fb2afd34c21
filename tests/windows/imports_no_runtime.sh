#!/usr/bin/env bash
# imports_no_runtime.sh OBJDUMP FILE...: fails unless objdump can read every
# FILE and none of them imports a DLL of the compiler's runtime (libgcc,
# libstdc++, winpthread), so that a process of them loads none.
set -euo pipefail
objdump=$1
shift
for file in "$@"; do
    imports=$("$objdump" -p "$file" | grep -i 'DLL Name:') || {
        echo "imports_no_runtime: no import table read from $file" >&2
        exit 1
    }
    if grep -i -e libgcc -e libstdc -e winpthread <<<"$imports"; then
        echo "imports_no_runtime: $file imports the compiler's runtime" >&2
        exit 1
    fi
done
