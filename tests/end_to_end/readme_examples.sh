#!/usr/bin/env bash
# The README's examples, run as they stand: every "$ COMMAND" line of its
# indented example blocks is run by bash in an empty folder, with the build's
# vantrel-host first on the PATH, standard error into standard output as on a
# terminal, and standard input that, like a terminal no one types at, stays
# open and empty (a named pipe held open for reading and writing); what it
# prints must be the lines below it, up to the next command or the end of the
# block. Only the figures of a "timer ...:" line are free: they are the
# machine's.
#
#   bash readme_examples.sh README.md DIRECTORY-OF-VANTREL-HOST
set -uo pipefail
readme=$1
export PATH="$(cd "$2" && pwd):$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
mkfifo "$work/no-one-types"

failures=0
examples=0

# A line of the expected output as an extended regular expression.
pattern_of() {
    local line=$1 quoted
    quoted=$(printf '%s' "$line" | sed 's/[][\.*^$+?(){}|/]/\\&/g')
    if [[ $line == "timer "* ]]; then
        quoted=$(printf '%s' "$quoted" | sed -E 's/[0-9]+(\\\.[0-9]+)?/[0-9]+(\\.[0-9]+)?/g')
    fi
    printf '^%s$' "$quoted"
}

check() {
    local command=$1 expected=$2 got
    examples=$((examples + 1))
    got=$(cd "$work/folder" && bash -c "$command" <>"$work/no-one-types" 2>&1)
    local -a want_lines got_lines
    mapfile -t want_lines <<<"$expected"
    mapfile -t got_lines <<<"$got"
    local same=1 i
    if [ ${#want_lines[@]} -ne ${#got_lines[@]} ]; then
        same=0
    else
        for i in "${!want_lines[@]}"; do
            if ! printf '%s\n' "${got_lines[$i]}" | grep -Eq -- "$(pattern_of "${want_lines[$i]}")"; then
                same=0
            fi
        done
    fi
    if [ $same -eq 0 ]; then
        failures=$((failures + 1))
        printf 'README example: $ %s\n  expected:\n%s\n  got:\n%s\n' "$command" \
            "$(sed 's/^/    /' <<<"$expected")" "$(sed 's/^/    /' <<<"$got")"
    fi
}

command=""
expected=""
in_example=0
while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line == "    \$ "* ]]; then
        [ $in_example -eq 1 ] && check "$command" "$expected"
        command=${line#    \$ }
        expected=""
        in_example=1
    elif [ $in_example -eq 1 ] && [[ $line == "    "* ]]; then
        expected+="${expected:+$'\n'}${line#    }"
    else
        [ $in_example -eq 1 ] && check "$command" "$expected"
        in_example=0
    fi
done <"$readme"
[ $in_example -eq 1 ] && check "$command" "$expected"

if [ $examples -eq 0 ]; then
    echo "README example: none found in $readme"
    exit 1
fi
echo "$examples README examples, $failures failed"
[ $failures -eq 0 ]
