#!/usr/bin/env bash
# The module DLL's version resource: the file and product version, as numbers
# and as text, the product name and a file description.
#
#   version_resource.sh WINDRES MODULE_DLL VERSION
set -u
windres=$1
module=$2
version=$3
resource=$("$windres" -i "$module" -O rc) || exit 1
failures=0
numbers=$(printf '%s' "$version" | sed 's/\./, /g')
for line in "FILEVERSION $numbers, 0" "PRODUCTVERSION $numbers, 0" \
    "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
    'VALUE "ProductName", "vantrel"' 'VALUE "FileDescription", "vantrel: ' 'FILETYPE 0x2'; do
    if ! printf '%s\n' "$resource" | grep -Fq -- "$line"; then
        echo "FAILED: the version resource lacks '$line'" >&2
        failures=1
    fi
done
[ "$failures" = 0 ] || printf '%s\n' "$resource" >&2
exit $failures
