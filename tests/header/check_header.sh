#!/usr/bin/env bash
# The public header for every host compiler. Compiles a host's use of it
#   - as C89, C99, C11, C17 and C++98 through C++20 with this build's compilers
#     (clang for the build's mingw target) and with mingw-w64's gcc,
#   - in MSVC layout with clang for this architecture's MSVC target,
#   - and, with the 64-bit tree's run, for ARM64 hosts: with this build's clang for
#     ARM64's mingw target (over mingw-w64's processor-neutral headers) and for its
#     MSVC target in MSVC layout,
# each with -Wall -Wextra -pedantic -Wcast-function-type and no warning allowed, and checks that the
# layout assertions are active in every one (a wrong one must not compile).
#   usage: check_header.sh win32|win64 C_COMPILER CXX_COMPILER INCLUDE_DIRS WORK_DIR TARGET
#   (INCLUDE_DIRS: the header's directories, separated by ":")
set -uo pipefail
arch=$1 cc=$2 cxx=$3 work=$5 target=$6
IFS=: read -ra include_dirs <<<"$4"
include_options=()
for dir in "${include_dirs[@]}"; do include_options+=(-I"$dir"); done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source=$here/use_header.c
case "$arch" in
win32) msvc=i686-pc-windows-msvc ;;
win64) msvc=x86_64-pc-windows-msvc ;;
*) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
mkdir -p "$work"
failures=0

# compiler language standard [extra options...]: compiles clean, and refuses a wrong layout.
check() {
    local compiler=$1 language=$2 standard=$3
    shift 3
    local command=("$compiler" "$@" -x "$language" -std="$standard" -Wall -Wextra -pedantic -Wcast-function-type -Werror -fsyntax-only
                   "${include_options[@]}" "$source")
    local name="$(basename "$compiler")" option
    for option in "$@"; do [[ $option == --target=* ]] && name+=" ${option#--target=}"; done
    name+=" $standard"
    if ! output=$("${command[@]}" 2>&1) || [ -n "$output" ]; then
        echo "FAIL $name: ${command[*]}"
        echo "$output" | head -n 20
        failures=$((failures + 1))
    elif "${command[@]}" -DOSVARDI_EXPECT_REFUSAL >/dev/null 2>&1; then
        echo "FAIL $name: a wrong layout assertion compiled"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

for standard in c89 c99 c11 c17; do check "$cc" c "$standard" --target="$target"; done
for standard in c++98 c++11 c++14 c++17 c++20; do check "$cxx" c++ "$standard" --target="$target"; done
for standard in c89 c99 c11 c17; do check "$target-gcc-posix" c "$standard"; done
for standard in c++98 c++11 c++14 c++17 c++20; do check "$target-g++-posix" c++ "$standard"; done

# MSVC layout: mingw-w64's windows.h cannot be used here, and the header needs
# none; the stand-in directory answers for the C library's <wchar.h>.
msvc_options=(--target="$msvc" -fms-extensions -isystem "$here/msvc")
for standard in c89 c99 c11 c17; do check clang c "$standard" "${msvc_options[@]}"; done
for standard in c++98 c++11 c++14 c++17 c++20; do check clang c++ "$standard" "${msvc_options[@]}"; done

# ARM64 hosts: its tree builds no program of the host compilers, and its layout
# is the 64-bit one, so the 64-bit tree checks it.
if [ "$arch" = win64 ]; then
    arm64_options=(--target=aarch64-w64-windows-gnu -isystem /usr/share/mingw-w64/include)
    arm64_msvc_options=(--target=aarch64-pc-windows-msvc -fms-extensions -isystem "$here/msvc")
    for options in arm64_options arm64_msvc_options; do
        declare -n chosen=$options
        for standard in c89 c99 c11 c17; do check "$cc" c "$standard" "${chosen[@]}"; done
        for standard in c++98 c++11 c++14 c++17 c++20; do check "$cxx" c++ "$standard" "${chosen[@]}"; done
        unset -n chosen
    done
fi

[ "$failures" -eq 0 ] || { echo "$failures header check(s) failed"; exit 1; }
