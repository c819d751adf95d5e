#!/usr/bin/env bash
# Runs a test program under Wine, for ctest and the release tests:
#   wine-test.sh [win32|win64|winarm64] PROGRAM [ARGUMENTS...]
# Now and then Wine fails to start a program at all: it exits non-zero having
# written nothing, not even the first line that every test program writes. A
# program that never started had no effects, so it is started again, three
# times in all, and each retry is said on standard error. The output goes to a
# file and is written out once the program has ended: unlike a pipe, a file is
# not held open by a process that the program left running.
set -u
here=$(dirname "${BASH_SOURCE[0]}")
output=$(mktemp "${TMPDIR:-/tmp}/osvardi-wine-test.XXXXXX")
trap 'rm -f "$output"' EXIT
for attempt in 1 2 3; do
    "$here/wine-run.sh" "$@" >"$output" 2>&1
    status=$?
    cat "$output"
    [ "$status" -ne 0 ] && [ ! -s "$output" ] || exit "$status"
    echo "wine-test.sh: $* wrote nothing and exited with $status, so it did not start (attempt $attempt of 3)" >&2
done
exit "$status"
