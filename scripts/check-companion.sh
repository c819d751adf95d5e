#!/usr/bin/env bash
# Tries a companion program against the built module with the companion checker
# (check-companion.exe): one PASS, FAIL or WARN line per clause of the contract.
#   scripts/check-companion.sh PROGRAM [--arch win32|win64] [--side active|passive] [--timeout SECONDS] [--trace]
# PROGRAM is a path on this machine (or a Windows path as Wine sees it). The
# checker and the module are those of the program's own width, read from its PE
# header, unless --arch chooses; a program whose width cannot be read gets the
# 32-bit ones. The default side is active. Exit status 0 only when every clause passes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM [--arch win32|win64] [--side active|passive] [--timeout SECONDS] [--trace]" >&2
    exit 2
fi
program=$1
shift

# win64 for a PE32+ image, win32 for a PE32 one, nothing for anything else.
width_of() {
    local offset magic
    offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ') || return 0
    [ -n "$offset" ] || return 0
    magic=$(od -An -tx2 -j$((offset + 24)) -N2 "$1" 2>/dev/null | tr -d ' ')
    case $magic in
        020b) echo win64 ;;
        010b) echo win32 ;;
    esac
}

arch=
arguments=()
while [ $# -gt 0 ]; do
    case $1 in
        --arch)
            [[ ${2:-} =~ ^win(32|64)$ ]] || { echo "error: --arch takes win32 or win64" >&2; exit 2; }
            arch=$2
            shift 2
            ;;
        *)
            arguments+=("$1")
            shift
            ;;
    esac
done
# A path on this machine is drive Z: to Wine.
if [ -e "$program" ]; then
    [ -n "$arch" ] || arch=$(width_of "$program")
    program=$(realpath "$program")
    program="Z:${program//\//\\}"
fi
arch=${arch:-win32}

source scripts/prepare.sh
scripts/wine-run.sh "$arch" "$bin/check-companion.exe" "$program" "${arguments[@]}" </dev/null
