# Sourced by the commands that run one architecture's build: installs what is
# missing, builds the architecture in $arch (when unset: OSVARDI_ARCH, else
# win32), quietly unless a step fails, and starts its Wine prefix until the
# sourcing script exits. Sets $arch and $bin.
arch=${arch:-${OSVARDI_ARCH:-win32}}
bin=build/$arch/bin

# Quiet while it works; the whole output when a step fails.
quietly() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "error: '$*' failed" >&2
        exit 1
    fi
    rm -f "$log"
}

if [ "$arch" = winarm64 ]; then quietly scripts/setup.sh --arm64; else quietly scripts/setup.sh; fi
quietly cmake --preset "$arch"
quietly cmake --build --preset "$arch"
scripts/wine-prefix.sh start "$arch"
trap 'scripts/wine-prefix.sh stop "$arch"' EXIT
