#!/usr/bin/env bash
# The main job: the sample host drives the built module through a whole session
# (registration, then each companion started and stopped).
#   host-session.sh [win32|win64] [host arguments...]
# The architecture is win32 unless given. Further arguments go to the host, for
# instance "info" for what a host vendor wants to see of the module (its bitmaps
# are then written to build/<arch>/bitmaps/), or "--trace".
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

arch=win32
case "${1:-}" in win32|win64) arch=$1; shift ;; esac

source scripts/prepare.sh
arguments=("$@")
# The host writes bitmaps only into a folder named in full; drive Z: is this machine's root.
if [[ " $* " == *" info "* && " $* " != *" --bitmaps "* ]]; then
    arguments+=(--bitmaps "Z:${PWD//\//\\}\\build\\$arch\\bitmaps")
fi
scripts/wine-run.sh "$arch" "$bin/host.exe" "${arguments[@]}" </dev/null
