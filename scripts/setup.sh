#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine.
# Safe to run again: it only installs what is missing.
#   setup.sh            what the x86 builds and their tests need
#   setup.sh --arm64    that, and what runs ARM64 programs: qemu-user and the arm64 root
set -euo pipefail
arm64=0
case "${1:-}" in
'') ;;
--arm64) arm64=1 ;;
*) echo "usage: $0 [--arm64]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

# clang 19 and lld 19 build the tree over mingw-w64's headers and runtime (its
# gcc packages bring them); python3-pefile reads the built image; osslsigncode
# and openssl sign a release; gcovr reads the coverage build's counts. qemu-user
# runs the arm64 Debian root (made by mmdebstrap) whose arm64 Wine runs the
# ARM64 build.
packages=(
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake ninja-build clang
    clang-19 lld-19 llvm-19 python3-pefile osslsigncode openssl
    wine wine32:i386 wine64 googletest python3 locales gcovr
)
[ $arm64 -eq 0 ] || packages+=(qemu-user-static binfmt-support mmdebstrap)
locales_wanted=(en_US.UTF-8 zh_CN.UTF-8 zh_TW.UTF-8 ja_JP.UTF-8 hi_IN.UTF-8 ru_RU.UTF-8)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
    missing=("${packages[@]}")
else
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
fi
if [ ${#missing[@]} -gt 0 ]; then
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi

regenerate=0
for l in "${locales_wanted[@]}"; do
    if ! locale -a 2>/dev/null | grep -qix "$(echo "$l" | sed 's/UTF-8/utf8/')"; then
        charset=${l#*.}
        grep -qx "$l $charset" /etc/locale.gen 2>/dev/null \
            || echo "$l $charset" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
        regenerate=1
    fi
done
[ $regenerate -eq 0 ] || "${sudo[@]}" locale-gen >/dev/null

[ $arm64 -eq 1 ] || exit 0
# ARM64 programs run in an arm64 Debian root through qemu-user: the kernel hands
# an arm64 ELF binary to qemu-aarch64 once binfmt_misc knows it. The F flag
# opens the emulator now, so the root needs no copy of it. A machine that cannot
# do this still gets everything else; scripts/test.sh then fails its ARM64 part
# with the reason (scripts/arm64-root.sh check).
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" || true
[ -e "$binfmt/qemu-aarch64" ] || "${sudo[@]}" update-binfmts --enable qemu-aarch64 || true
# The root itself: made once per machine, outside the tree.
arm64_root="$(dirname "${BASH_SOURCE[0]}")/arm64-root.sh"
if reason=$("$arm64_root" check 2>&1) || [[ $reason == "no arm64 root"* || $reason == "the arm64 root lacks"* ]]; then
    if [ -n "$reason" ]; then "$arm64_root" make; fi
else
    echo "setup.sh: warning: ARM64 programs cannot run here: $reason" >&2
fi
