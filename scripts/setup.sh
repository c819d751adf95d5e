#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine.
# Safe to run again: it only installs what is missing.
set -euo pipefail

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

# clang 19 and lld 19 build the tree over mingw-w64's headers and runtime (its
# gcc packages bring them); python3-pefile reads the built image; osslsigncode
# and openssl sign a release; gcovr reads the coverage build's counts.
packages=(
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake ninja-build clang
    clang-19 lld-19 llvm-19 python3-pefile osslsigncode openssl
    wine wine32:i386 wine64 googletest python3 locales gcovr
)
locales_wanted=(en_US.UTF-8 zh_CN.UTF-8 zh_TW.UTF-8 ja_JP.UTF-8 hi_IN.UTF-8)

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
