#!/usr/bin/env bash
# The full soak: 1,000 load/register/unload cycles and 200 start/stop cycles of
# each side, with handles, private bytes and threads measured before and after.
#   scripts/soak.sh [LOAD_CYCLES] [START_CYCLES]
# OSVARDI_ARCH picks the build (default win32).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/prepare.sh
scripts/wine-run.sh "$arch" "$bin/soak_tests.exe" --load-cycles "${1:-1000}" --start-cycles "${2:-200}" </dev/null
