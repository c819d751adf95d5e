#!/usr/bin/env bash
# The main job: the sample host drives the built module through a whole session
# (registration, then each companion started and stopped).
#   host-session.sh [win32|win64] [host arguments...]
# The architecture is win32 unless given. Further arguments go to the host, for
# instance "info" for what a host vendor wants to see of the module.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

arch=win32
case "${1:-}" in win32|win64) arch=$1; shift ;; esac
scripts/setup.sh
cmake --preset "$arch" >/dev/null
cmake --build --preset "$arch" >/dev/null
scripts/wine-prefix.sh start "$arch"
trap 'scripts/wine-prefix.sh stop "$arch"' EXIT
scripts/wine-run.sh "$arch" "build/$arch/bin/host.exe" "$@" </dev/null
