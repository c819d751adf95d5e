# Sourced by the Wine scripts: the Wine settings of one architecture.
#   osvardi_wine_arch ARCH [TREE]    ARCH is win32, win64 or winarm64; TREE a build
#                                    tree's folder (build/ARCH when not given)
# Each build tree has its own prefix (TREE/wineprefix) and its own drive D:, so
# the suites of two trees can run at the same time; the 64-bit prefix runs
# 32-bit programs as well (through WoW64), the 32-bit one only 32-bit ones.
# ARM64 programs run under the arm64 Wine of the arm64 root, through qemu-user;
# its prefix is made by that Wine. Sets the arrays $wine_loader and $wine_server.
#
# The x86 loaders run with the address space laid out without randomisation,
# and so does every program they start: with a randomised layout, Wine now and
# then cannot reserve the fixed addresses a 64-bit process needs ("failed to map
# the shared user data: c0000018"), and that process dies before it starts
# (measured here: 3 of 8,000 creations, CreateProcess failing with error 1359,
# against none of 8,000 without randomisation). Windows has no such failure.
osvardi_wine_arch() {
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    wine_server=(wineserver)
    local fixed_layout=(setarch "$(uname -m)" --addr-no-randomize)
    case "$1" in
    win32) wine_loader=("${fixed_layout[@]}" wine) ;;
    win64) wine_loader=("${fixed_layout[@]}" /usr/lib/wine/wine64) ;;  # Debian's "wine" is the 32-bit loader
    winarm64)
        wine_loader=("$root/scripts/arm64-wine.sh")
        wine_server=("${wine_loader[@]}" --server) ;;
    *) echo "unknown architecture '$1' (win32, win64 or winarm64)" >&2; return 2 ;;
    esac
    build=$root/build/$1
    if [ -n "${2:-}" ]; then
        mkdir -p "$2"
        build=$(cd "$2" && pwd)
    fi
    export WINEARCH=$1
    [ "$1" != winarm64 ] || export WINEARCH=win64  # Wine's name for any 64-bit prefix
    export WINEPREFIX=${OSVARDI_WINEPREFIX:-$build/wineprefix}
    export WINEDEBUG=${WINEDEBUG:--all}
    # A crashing program fails at once instead of waiting in the debugger.
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=;mshtml=}
}
