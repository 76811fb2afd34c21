#!/usr/bin/env bash
# Checks that every C++ source of the tree is laid out as .clang-format says,
# with the one clang-format that the check pins (Debian's clang-format-14,
# installed here first, as root), since other versions lay out a few
# constructs differently. Prints the files that differ and fails; with --fix
# lays them out instead.
#
#   bash scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh clang-format-14

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
    clang-format-14 -i "${sources[@]}"
    exit 0
fi
unformatted=()
for source in "${sources[@]}"; do
    clang-format-14 "$source" | cmp -s - "$source" || unformatted+=("$source")
done
if [ "${#unformatted[@]}" -gt 0 ]; then
    printf 'not laid out as .clang-format says (bash scripts/check-format.sh --fix):\n' >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "${#sources[@]} C++ sources laid out as .clang-format says"
