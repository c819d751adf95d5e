#!/usr/bin/env bash
# The whole test suite, for every architecture: installs what is missing, builds
# the 32-bit and the 64-bit tree and their checking builds (undefined-behaviour
# checks in trap mode), and runs every test of each under Wine, each
# architecture in its own prefix (the tests that mix widths run in the 64-bit
# one and use the other tree of the same kind). Then the ARM64 tree and its
# suite, under the arm64 Wine through qemu-user; a machine that cannot run it
# fails the run with one line saying why. Extra arguments go to every ctest run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
presets=(win32 win64 win32-check win64-check)
for preset in "${presets[@]}"; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
done
trap 'scripts/wine-prefix.sh stop win32; scripts/wine-prefix.sh stop win64; scripts/wine-prefix.sh stop winarm64' EXIT
scripts/wine-prefix.sh start win32
scripts/wine-prefix.sh start win64
status=0
for preset in "${presets[@]}"; do
    echo "== $preset suite"
    ctest --preset "$preset" "$@" || status=1
done
if reason=$(scripts/arm64-root.sh check); then
    cmake --preset winarm64
    cmake --build --preset winarm64
    cmake --preset winarm64-check
    cmake --build --preset winarm64-check
    scripts/wine-prefix.sh start winarm64
    echo "== winarm64 suite"
    ctest --preset winarm64 "$@" || status=1
    echo "== winarm64-check suite"
    ctest --preset winarm64-check "$@" || status=1
else
    echo "error: the ARM64 suite cannot run on this machine: $reason" >&2
    status=1
fi
exit $status
