#!/usr/bin/env bash
# Debian's arm64 Wine, in the arm64 root (scripts/arm64-root.sh), for ARM64 programs:
#   arm64-wine.sh ARGUMENTS...             as wine64 ARGUMENTS...
#   arm64-wine.sh --server ARGUMENTS...    as wineserver ARGUMENTS...
program=/usr/lib/wine/wine64
if [ "${1:-}" = --server ]; then program=/usr/lib/wine/wineserver; shift; fi
exec "$(dirname "${BASH_SOURCE[0]}")/arm64-root.sh" run "$program" "$@"
