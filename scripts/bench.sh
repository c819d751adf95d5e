#!/usr/bin/env bash
# The benchmark: the module against the bare platform calls, in one run under Wine.
#   scripts/bench.sh [--pairs N] [--json]
# OSVARDI_ARCH picks the build (default win32). Exit status 1 when a goal is missed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
arch=${OSVARDI_ARCH:-win32}
export WINEPREFIX=${WINEPREFIX:-$PWD/build/$arch/wineprefix}

scripts/setup.sh
cmake --preset "$arch" >/dev/null
cmake --build --preset "$arch" >/dev/null
scripts/wine-prefix.sh start
trap 'scripts/wine-prefix.sh stop' EXIT
scripts/wine-run.sh "build/$arch/bin/bench_host.exe" "$@" </dev/null
