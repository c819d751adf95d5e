#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, and runs every test
# under Wine in the build tree's private prefix.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
cmake --preset win32
cmake --build --preset win32
scripts/wine-prefix.sh start
trap 'scripts/wine-prefix.sh stop' EXIT
ctest --preset win32 "$@"
