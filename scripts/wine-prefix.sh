#!/usr/bin/env bash
# Prepares a build tree's private Wine prefix and starts its wineserver, or stops it.
#   wine-prefix.sh make [ARCH [TREE]]    make the prefix once (null graphics driver, drive D:)
#   wine-prefix.sh start [ARCH [TREE]]   make it if need be, start the server and the desktop keeper
#   wine-prefix.sh stop [ARCH [TREE]]    stop the prefix's wineserver
# ARCH is win32, win64 or winarm64 (win32 when not given); TREE the build tree's
# folder (build/ARCH when not given). A prefix can be made before its tree is
# built; starting it wants the tree's desktop keeper.
# Wine's services keep inherited pipes open, so everything here runs detached from them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-arch.sh"
osvardi_wine_arch "${2:-win32}" "${3:-}"

quiet() { "$@" </dev/null >/dev/null 2>&1; }

make_prefix() {
    mkdir -p "$build"
    # The mark names the architecture: a prefix made for another one is made anew.
    ready_mark=$WINEPREFIX/.osvardi-ready-$WINEARCH
    if [ ! -f "$ready_mark" ]; then
        quiet "${wine_server[@]}" -k || true
        rm -rf "$WINEPREFIX"
        quiet "${wine_loader[@]}" wineboot -i
        quiet "${wine_loader[@]}" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
        quiet "${wine_server[@]}" -w
        # Drive D: is a folder of the build tree, so tests can use drive-letter paths of their own.
        mkdir -p "$build/drive-d"
        ln -sfn "$build/drive-d" "$WINEPREFIX/dosdevices/d:"
        touch "$ready_mark"
    fi
}

case "${1:-start}" in
make)
    make_prefix
    ;;
start)
    make_prefix
    # \\localhost\share is drive D:'s folder "share", for modules loaded from a share.
    mkdir -p "$build/drive-d/share" "$WINEPREFIX/dosdevices/unc/localhost"
    ln -sfn "$build/drive-d/share" "$WINEPREFIX/dosdevices/unc/localhost/share"
    # Drive A: is drive D:'s folder "drive-a", for a module on the first drive letter.
    mkdir -p "$build/drive-d/drive-a"
    ln -sfn "$build/drive-d/drive-a" "$WINEPREFIX/dosdevices/a:"
    quiet "${wine_server[@]}" -p || true  # a server of this prefix that runs already will do
    quiet "${wine_loader[@]}" wineboot
    # Keep the desktop process alive, started here with no pipe of a test runner.
    keeper=$build/bin/desktop_keeper.exe
    if [ -f "$keeper" ] && ! pgrep -f -- "$keeper" >/dev/null; then
        ready=$build/desktop-keeper.ready
        rm -f "$ready"
        setsid "${wine_loader[@]}" "$keeper" "Z:${ready//\//\\}" </dev/null >/dev/null 2>&1 &
        for _ in $(seq 100); do [ -f "$ready" ] && break; sleep 0.1; done
        [ -f "$ready" ] || echo "warning: the desktop keeper did not start" >&2
    fi
    ;;
stop)
    quiet "${wine_server[@]}" -k || true
    ;;
*)
    echo "usage: $0 make|start|stop [win32|win64|winarm64 [TREE]]" >&2; exit 2 ;;
esac
