#!/usr/bin/env bash
# The main job: the sample host drives the built module through a whole session
# (registration, then each companion started and stopped). Extra arguments go to
# the host, for instance "info" for what a host vendor wants to see of the module.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 >/dev/null
scripts/wine-prefix.sh start
trap 'scripts/wine-prefix.sh stop' EXIT
scripts/wine-run.sh build/win32/bin/host.exe "$@" </dev/null
