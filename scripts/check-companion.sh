#!/usr/bin/env bash
# Tries a companion program against the built module: the sample host's
# check-companion mode, one PASS, FAIL or WARN line per clause of the contract.
#   scripts/check-companion.sh PROGRAM [--side active|passive] [--timeout SECONDS] [--trace]
# PROGRAM is a path on this machine (or a Windows path as Wine sees it). The
# default side is active. Exit status 0 only when every clause passes.
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM [--side active|passive] [--timeout SECONDS] [--trace]" >&2
    exit 2
fi
program=$1
shift
# A path on this machine is drive Z: to Wine.
if [ -e "$program" ]; then
    program=$(realpath "$program")
    program="Z:${program//\//\\}"
fi
exec "$(dirname "${BASH_SOURCE[0]}")/host-session.sh" check-companion "$program" "$@"
