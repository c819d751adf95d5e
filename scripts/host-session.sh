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

# Quiet while it works; the whole output when a step fails.
quietly() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "error: '$*' failed" >&2
        exit 1
    fi
    rm -f "$log"
}

quietly scripts/setup.sh
quietly cmake --preset "$arch"
quietly cmake --build --preset "$arch"
scripts/wine-prefix.sh start "$arch"
trap 'scripts/wine-prefix.sh stop "$arch"' EXIT
arguments=("$@")
# The host writes bitmaps only into a folder named in full; drive Z: is this machine's root.
if [[ " $* " == *" info "* && " $* " != *" --bitmaps "* ]]; then
    arguments+=(--bitmaps "Z:${PWD//\//\\}\\build\\$arch\\bitmaps")
fi
scripts/wine-run.sh "$arch" "build/$arch/bin/host.exe" "${arguments[@]}" </dev/null
