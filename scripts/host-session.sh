#!/usr/bin/env bash
# The main job: the sample host drives the built module through a whole session
# (registration, then each companion started and stopped). Extra arguments go to
# the host, for instance "info" for what a host vendor wants to see of the module
# (its bitmaps are then written to build/win32/bitmaps/), or "--trace".
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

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
quietly cmake --preset win32
quietly cmake --build --preset win32
scripts/wine-prefix.sh start
trap 'scripts/wine-prefix.sh stop' EXIT
arguments=("$@")
# The host writes bitmaps only into a folder named in full; drive Z: is this machine's root.
if [[ " $* " == *" info "* && " $* " != *" --bitmaps "* ]]; then
    arguments+=(--bitmaps "Z:${PWD//\//\\}\\build\\win32\\bitmaps")
fi
scripts/wine-run.sh build/win32/bin/host.exe "${arguments[@]}" </dev/null
