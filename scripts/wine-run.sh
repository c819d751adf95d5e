#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix.
# The prefix is made by scripts/wine-prefix.sh; WINEPREFIX may point elsewhere.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/../build/win32/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# A crashing program fails at once instead of waiting in the debugger.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=;mshtml=}
exec wine "$@"
