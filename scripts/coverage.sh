#!/usr/bin/env bash
# Line and branch coverage of the module's own code (plugin/, companion/,
# platform/), both widths: builds the coverage trees (presets win32-coverage and
# win64-coverage: those sources compiled by mingw-w64 gcc with --coverage, the
# rest by clang as usual), runs each suite under Wine, and prints a table per
# file of lines and of branches for each width. The HTML report is written to
# build/coverage/<arch>/index.html. The figures are for reading: no threshold.
# Extra arguments go to every ctest run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# What cannot hold in a coverage build, left out there:
# - the image's imports, size and hardening (ModuleImage.*, ModuleFile.StaysSmall):
#   the module links the C runtime and libgcov, which write the counts, and gcc
#   gives it neither Control Flow Guard nor a load configuration;
# - the stack cookie's randomization (StackCookie.IsRandomizedWhenTheModuleLoads):
#   without a load configuration the loader has no cookie to randomize.
# The smashed-frame tests still run; they test a program of their own.
left_out='^(ModuleImage\.|ModuleFile\.StaysSmall$|StackCookie\.IsRandomizedWhenTheModuleLoads$)'

scripts/setup.sh
arches=(win32 win64)
for arch in "${arches[@]}"; do
    cmake --preset "$arch-coverage"
    cmake --build --preset "$arch-coverage"
    # Counts of earlier runs would add up with this one's.
    find "build/$arch-coverage" -name '*.gcda' -delete
done
trap 'for arch in "${arches[@]}"; do scripts/wine-prefix.sh stop "$arch" "build/$arch-coverage"; done' EXIT
for arch in "${arches[@]}"; do scripts/wine-prefix.sh start "$arch" "build/$arch-coverage"; done

status=0
for arch in "${arches[@]}"; do
    echo "== $arch coverage suite"
    # Each .gcda file is written where its object lies; Wine reaches the build
    # tree's absolute path through drive Z:.
    GCOV_PREFIX=Z: ctest --test-dir "build/$arch-coverage" --output-on-failure -j 4 --timeout 120 \
        -E "$left_out" "$@" || status=1
done

mkdir -p build/coverage
for arch in "${arches[@]}"; do
    [ "$arch" = win32 ] && triplet=i686-w64-mingw32 || triplet=x86_64-w64-mingw32
    counts=build/coverage/$arch.json
    # Throw branches are the compiler's and cannot be taken: the module has no exceptions.
    gcovr --root . --filter 'plugin/' --filter 'companion/' --filter 'platform/' \
        --gcov-executable "$triplet-gcov-posix" --exclude-throw-branches \
        --object-directory "build/$arch-coverage" --json "$counts" "build/$arch-coverage"
    mkdir -p "build/coverage/$arch"
    echo "== $arch: lines"
    gcovr --root . --add-tracefile "$counts" --txt -
    echo "== $arch: branches"
    gcovr --root . --add-tracefile "$counts" --branches --txt -
    gcovr --root . --add-tracefile "$counts" --html-details "build/coverage/$arch/index.html" \
        --html-title "Osvardi $arch: the module's own code"
    echo "HTML report: build/coverage/$arch/index.html"
done
[ $status -eq 0 ] || echo "coverage.sh: a suite had failing tests (above); its figures leave out what they did not run" >&2
exit $status
