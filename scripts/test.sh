#!/usr/bin/env bash
# The whole test suite, for both architectures: installs what is missing, builds
# the 32-bit and the 64-bit tree, and runs every test of each under Wine, each
# in its own prefix (the tests that mix widths run in the 64-bit one and use the
# other tree's build). Extra arguments go to both ctest runs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
for arch in win32 win64; do
    cmake --preset "$arch"
    cmake --build --preset "$arch"
done
trap 'scripts/wine-prefix.sh stop win32; scripts/wine-prefix.sh stop win64' EXIT
scripts/wine-prefix.sh start win32
scripts/wine-prefix.sh start win64
status=0
for arch in win32 win64; do
    echo "== $arch suite"
    ctest --preset "$arch" "$@" || status=1
done
exit $status
