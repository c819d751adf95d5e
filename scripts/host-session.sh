#!/usr/bin/env bash
# The main job: the sample host drives the built module through a whole session
# (registration, then each companion started and stopped). Extra arguments go to
# the host, for instance "info" for what a host vendor wants to see of the module
# (its bitmaps are then written to build/win32/bitmaps/), or "--trace".
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 >/dev/null
scripts/wine-prefix.sh start
trap 'scripts/wine-prefix.sh stop' EXIT
arguments=("$@")
# The host writes bitmaps only into a folder named in full; drive Z: is this machine's root.
if [[ " $* " == *" info "* && " $* " != *" --bitmaps "* ]]; then
    arguments+=(--bitmaps "Z:${PWD//\//\\}\\build\\win32\\bitmaps")
fi
scripts/wine-run.sh build/win32/bin/host.exe "${arguments[@]}" </dev/null
