#!/usr/bin/env bash
# Where a run's time goes. scripts/test.sh and scripts/check-reproducible.sh
# time each of their phases (set-up, each tree's configure and build, each
# suite, the reproducibility check's builds; the suites run two at a time, so
# their times overlap) and note each suite's slowest tests in one file, build/timings.tsv unless OSVARDI_TIMINGS names another;
# this prints it as a table.
#   scripts/timings.sh [FILE]
# Sourced, it gives the scripts `timed NAME COMMAND...` (runs the command, notes
# its time under NAME, returns its status) and `note_slowest_tests SUITE LOG`.
timings_file=${OSVARDI_TIMINGS:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/timings.tsv}

timed() {
    local name=$1 start status=0
    shift
    start=$(date +%s.%N)
    "$@" || status=$?
    mkdir -p "$(dirname "$timings_file")"
    awk -v name="$name" -v start="$start" -v end="$(date +%s.%N)" \
        'BEGIN { printf "phase\t%s\t%.1f\n", name, end - start }' >>"$timings_file"
    return $status
}

# The five slowest tests of a ctest log (awk reads all that sort writes: a
# head that left early would end sort by SIGPIPE, and the pipeline with it).
note_slowest_tests() {
    local suite=$1 log=$2
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\(Passed\|Failed\|\*\*\*[A-Za-z]*\) *\([0-9.]*\) sec$/\3\t\1/p' "$log" |
        sort -rn | awk 'NR <= 5' | while IFS=$'\t' read -r seconds name; do
            printf 'test\t%s: %s\t%s\n' "$suite" "$name" "$seconds" >>"$timings_file"
        done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    file=${1:-$timings_file}
    [ -f "$file" ] || { echo "timings.sh: no timings in $file" >&2; exit 1; }
    awk -F'\t' '
        $1 == "phase" { printf "| %-60s | %7.1f s |\n", $2, $3 }
        $1 == "test" { tests[++n] = sprintf("| %-60s | %7.1f s |", $2, $3) }
        END { if (n) { print ""; print "slowest tests of each suite:"; for (i = 1; i <= n; i++) print tests[i] } }' "$file"
fi
