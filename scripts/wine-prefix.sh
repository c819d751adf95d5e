#!/usr/bin/env bash
# Prepares the private Wine prefix and starts its wineserver, or stops it.
#   wine-prefix.sh start   make the prefix once (null graphics driver, drive D:), start the server
#   wine-prefix.sh stop    stop the prefix's wineserver
# Wine's services keep inherited pipes open, so everything here runs detached from them.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$here/.." && pwd)/build/win32
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=;mshtml="

quiet() { "$@" </dev/null >/dev/null 2>&1; }

case "${1:-start}" in
start)
    mkdir -p "$build"
    if [ ! -f "$WINEPREFIX/.osvardi-ready" ]; then
        rm -rf "$WINEPREFIX"
        quiet wineboot -i
        quiet wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
        quiet wineserver -w
        # Drive D: is a folder of the build tree, so tests can use drive-letter paths of their own.
        mkdir -p "$build/drive-d"
        ln -sfn "$build/drive-d" "$WINEPREFIX/dosdevices/d:"
        touch "$WINEPREFIX/.osvardi-ready"
    fi
    quiet wineserver -p || true  # already running: fine
    quiet wineboot
    # Keep the desktop process alive, started here with no pipe of a test runner.
    keeper=$build/bin/desktop_keeper.exe
    if [ -f "$keeper" ] && ! pgrep -f -- "$keeper" >/dev/null; then
        ready=$build/desktop-keeper.ready
        rm -f "$ready"
        setsid wine "$keeper" "Z:${ready//\//\\}" </dev/null >/dev/null 2>&1 &
        for _ in $(seq 100); do [ -f "$ready" ] && break; sleep 0.1; done
        [ -f "$ready" ] || echo "warning: the desktop keeper did not start" >&2
    fi
    ;;
stop)
    quiet wineserver -k || true
    ;;
*)
    echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
