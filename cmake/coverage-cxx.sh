#!/usr/bin/env bash
# The coverage build's compiler launcher for the module's own sources: CMake
# hands it clang's command line, and it compiles the same source with the
# mingw-w64 gcc of the same target, unoptimised and with --coverage, since
# Debian's clang has no profile runtime for Windows targets. The flags only
# clang knows (its target, Control Flow Guard, no auto-import, CodeView), the stack
# protector (gcc's needs libssp), the optimisation level and the path maps
# (gcc would write the .gcda files under the mapped, relative paths) are left out.
#   coverage-cxx.sh CLANG++ ARGUMENTS...
set -euo pipefail
shift  # clang++ itself
triplet=
arguments=()
for argument in "$@"; do
    case "$argument" in
        --target=*) triplet=${argument#--target=} ;;
        -mguard=*|-fno-auto-import|-fstack-protector*|-O*|-ffile-prefix-map=*|-fsanitize*|-fno-sanitize*) ;;
        -gcodeview|-gno-codeview-command-line|-fdebug-compilation-dir=*) ;;  # clang's CodeView
        *) arguments+=("$argument") ;;
    esac
done
[ -n "$triplet" ] || { echo "coverage-cxx.sh: no --target= in the command" >&2; exit 2; }
exec "$triplet-g++-posix" "${arguments[@]}" -O0 -fno-exceptions --coverage
