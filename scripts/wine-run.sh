#!/usr/bin/env bash
# Runs a Windows program under Wine in an architecture's private prefix.
#   wine-run.sh [--tree TREE] [win32|win64|winarm64] PROGRAM [ARGUMENTS...]
# The architecture is win32 when not given, the tree build/<architecture>. The
# prefix is the tree's, made by scripts/wine-prefix.sh; OSVARDI_WINEPREFIX may
# point elsewhere.
# Tests run through scripts/wine-test.sh, which starts again a program that
# Wine did not start.
source "$(dirname "${BASH_SOURCE[0]}")/wine-arch.sh"
tree=
if [ "${1:-}" = --tree ]; then tree=$2; shift 2; fi
arch=win32
case "${1:-}" in win32|win64|winarm64) arch=$1; shift ;; esac
osvardi_wine_arch "$arch" "$tree" || exit 2
exec "${wine_loader[@]}" "$@"
