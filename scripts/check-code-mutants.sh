#!/usr/bin/env bash
# Runs the table of code mutants (tests/mutants/): each mutant, the twin of a
# seeded fault of the hand-off's model, is applied to a copy of the tree,
# built and faced with the Linux suite, which must fail for it. Exits 1 when
# a mutant survives, naming it, and 2 when the table cannot run (a stale
# change, a copy that does not build, tests that fail with no mutant).
#
#   check-code-mutants.sh [--work DIR] [--only NAME ...] [--jobs N] [--tests REGEX]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$here/tests/mutants/run_mutants.py" "$here" "$@"
