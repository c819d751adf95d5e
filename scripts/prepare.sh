# Sourced by the tool commands: installs what is missing, builds the architecture
# named by OSVARDI_ARCH (default win32), and starts its Wine prefix until the
# sourcing script exits. Sets $arch and $bin.
arch=${OSVARDI_ARCH:-win32}
bin=build/$arch/bin
export WINEPREFIX=${WINEPREFIX:-$PWD/build/$arch/wineprefix}

scripts/setup.sh
cmake --preset "$arch" >/dev/null
cmake --build --preset "$arch" >/dev/null
scripts/wine-prefix.sh start
trap 'scripts/wine-prefix.sh stop' EXIT
