# Sourced by the Wine scripts: the Wine settings of one architecture.
#   osvardi_wine_arch ARCH    ARCH is win32 or win64
# Each architecture has its own prefix under its build tree; the 64-bit prefix
# runs 32-bit programs as well (through WoW64), the 32-bit one only 32-bit ones.
osvardi_wine_arch() {
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    case "$1" in
    win32) wine_loader=wine ;;
    win64) wine_loader=/usr/lib/wine/wine64 ;;  # Debian's "wine" is the 32-bit loader
    *) echo "unknown architecture '$1' (win32 or win64)" >&2; return 2 ;;
    esac
    build=$root/build/$1
    export WINEARCH=$1
    export WINEPREFIX=${OSVARDI_WINEPREFIX:-$build/wineprefix}
    export WINEDEBUG=${WINEDEBUG:--all}
    # A crashing program fails at once instead of waiting in the debugger.
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=;mshtml=}
}
