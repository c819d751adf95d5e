#!/usr/bin/env bash
# The benchmark: the module against the bare platform calls, in one run under Wine.
#   scripts/bench.sh [--pairs N] [--json]
# OSVARDI_ARCH picks the build (default win32). Exit status 1 when a goal is missed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/prepare.sh
scripts/wine-run.sh "$arch" "$bin/bench_host.exe" "$@" </dev/null
