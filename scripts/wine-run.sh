#!/usr/bin/env bash
# Runs a Windows program under Wine in an architecture's private prefix.
#   wine-run.sh [win32|win64|winarm64] PROGRAM [ARGUMENTS...]    (win32 when not given)
# The prefix is made by scripts/wine-prefix.sh; OSVARDI_WINEPREFIX may point elsewhere.
source "$(dirname "${BASH_SOURCE[0]}")/wine-arch.sh"
arch=win32
case "${1:-}" in win32|win64|winarm64) arch=$1; shift ;; esac
osvardi_wine_arch "$arch" || exit 2
# ctest lists a test program's tests before it runs them, and one listing that
# fails fails the whole suite. Now and then Wine fails to start a program at all
# (exit 1, no output), so a listing, which has no effects, is tried up to three times.
if [[ " $* " == *" --gtest_list_tests "* ]]; then
    for attempt in 1 2 3; do
        output=$("$wine_loader" "$@") && { printf '%s\n' "$output"; exit 0; }
        status=$?
        [ -z "$output" ] || { printf '%s\n' "$output"; exit $status; }
        echo "wine-run.sh: listing $1 failed with no output (attempt $attempt)" >&2
    done
    exit $status
fi
exec "$wine_loader" "$@"
