#!/usr/bin/env bash
# The main job: the sample host drives the built module through a whole session
# (registration, then each companion started and stopped).
#   host-session.sh [win32|win64|winarm64] [host arguments...]
# The architecture is win32 unless given. Further arguments go to the host, for
# instance "info" for what a host vendor wants to see of the module (its bitmaps
# are then written to build/<arch>/bitmaps/), or "--trace". On ARM64 the host is
# the minimal C host (the sample host needs a C++ library that ARM64 lacks
# here), which takes no arguments: OSVARDI_TRACE=1 in the environment shows the
# module's trace to a debug-output viewer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

arch=win32
case "${1:-}" in win32|win64|winarm64) arch=$1; shift ;; esac
if [ "$arch" = winarm64 ] && [ $# -gt 0 ]; then
    echo "host-session.sh: the ARM64 session is the minimal C host's, which takes no arguments" >&2
    exit 2
fi

source scripts/prepare.sh
arguments=("$@")
# The host writes bitmaps only into a folder named in full; drive Z: is this machine's root.
if [[ " $* " == *" info "* && " $* " != *" --bitmaps "* ]]; then
    arguments+=(--bitmaps "Z:${PWD//\//\\}\\build\\$arch\\bitmaps")
fi
if [ "$arch" = winarm64 ]; then
    scripts/wine-run.sh "$arch" "$bin/minimal_host.exe" </dev/null
else
    scripts/wine-run.sh "$arch" "$bin/host.exe" "${arguments[@]}" </dev/null
fi
