#!/usr/bin/env bash
# Runs a test program under Wine, for ctest and the release tests:
#   wine-test.sh [--tree TREE] [win32|win64|winarm64] PROGRAM [ARGUMENTS...]    (as wine-run.sh)
# Now and then Wine fails to start a program at all: it exits non-zero having
# written nothing, not even the first line that every test program writes. A
# program that never started had no effects, so it is started again, three
# times in all, and each retry is said on standard error. The output goes to a
# file, which is followed as it grows (a test that hangs still shows how far it
# got) and which, unlike a pipe, no process that the program left running can
# hold open.
set -u
here=$(dirname "${BASH_SOURCE[0]}")
output=$(mktemp "${TMPDIR:-/tmp}/osvardi-wine-test.XXXXXX")
trap 'rm -f "$output"' EXIT
exec 3<&0  # the program's standard input, which a background job would lose
for attempt in 1 2 3; do
    : >"$output"
    "$here/wine-run.sh" "$@" <&3 >"$output" 2>&1 &
    program=$!
    tail -n +1 -s 0.05 -f --pid="$program" "$output" &
    follower=$!
    wait "$program"
    status=$?
    wait "$follower"
    [ "$status" -ne 0 ] && [ ! -s "$output" ] || exit "$status"
    echo "wine-test.sh: $* wrote nothing and exited with $status, so it did not start (attempt $attempt of 3)" >&2
done
exit "$status"
