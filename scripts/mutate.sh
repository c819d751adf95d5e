#!/usr/bin/env bash
# Mutation report of the module's own code (plugin/, companion/, platform/):
# mutants made by rules (tools/mutate/mutants.py), each built in a scratch copy
# of the tree (build/mutate/tree) and run against the tests that reach its line,
# until one fails. Prints killed, survived, not compiled and same code per file,
# then the survivors with their line and change. Not part of scripts/test.sh: no
# threshold, no gate.
#   scripts/mutate.sh [--file SOURCE]... [--line N]... [--max N] [--jobs N] [--fresh] [--report]
# Runs pinned off CPUs 0 and 1, which are kept for timing measurements.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
exec taskset -c "${OSVARDI_MUTATE_CPUS:-2-$(($(nproc) - 1))}" python3 tools/mutate/mutate.py "$@"
