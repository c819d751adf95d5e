#!/usr/bin/env bash
# The whole test suite, for every architecture: installs what is missing, builds
# the 32-bit and the 64-bit tree and their checking builds (undefined-behaviour
# checks in trap mode), and runs every test of each under Wine, each tree in its
# own prefix (the tests that mix widths run in a 64-bit one and use the other
# width's tree of the same kind). Then the ARM64 trees and their suites, under
# the arm64 Wine through qemu-user; a machine that cannot run them fails the
# run with one line saying why. Extra arguments go to every ctest run.
#
# A checking tree builds only what compiles the module's own code and takes the
# rest from its plain tree (CMakeLists.txt), so the plain trees are built
# first. Since every tree has a prefix of its own, two suites run side by side,
# never two that use one prefix (a 32-bit tree's mixed-width tests run in its
# 64-bit peer's): win32 with win64-check first, and each next suite as soon as
# one ends and its prefixes are free. Each suite's output is printed when it
# ends. At the end the time of each phase and each suite's slowest tests
# (scripts/timings.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ -z "${OSVARDI_TIMINGS:-}" ]; then
    export OSVARDI_TIMINGS=$PWD/build/timings.tsv
    rm -f "$OSVARDI_TIMINGS"
fi
source scripts/timings.sh
run_start=$(date +%s)

timed "set-up" scripts/setup.sh --arm64
arm64_ready=1
arm64_reason=$(scripts/arm64-root.sh check) || arm64_ready=0

x86_trees=(win32:win32 win64:win64 win32-check:win32 win64-check:win64)
arm64_trees=(winarm64:winarm64 winarm64-check:winarm64)
trees=("${x86_trees[@]}")
[ $arm64_ready -eq 0 ] || trees+=("${arm64_trees[@]}")
logs=build/logs
mkdir -p "$logs"

# The prefixes are made while the trees build.
prefixes=()
for entry in "${trees[@]}"; do
    tree=${entry%%:*} arch=${entry#*:}
    scripts/wine-prefix.sh make "$arch" "build/$tree" >"$logs/prefix-$tree.log" 2>&1 &
    prefixes+=($!)
done
trap 'for entry in "${trees[@]}"; do scripts/wine-prefix.sh stop "${entry#*:}" "build/${entry%%:*}"; done' EXIT

for entry in "${trees[@]}"; do
    tree=${entry%%:*}
    timed "configure and build $tree" bash -c "cmake --preset $tree && cmake --build --preset $tree"
done
made=0
for job in "${prefixes[@]}"; do wait "$job" || made=1; done
[ $made -eq 0 ] || { cat "$logs"/prefix-*.log >&2; echo "error: a Wine prefix could not be made" >&2; exit 1; }
for entry in "${trees[@]}"; do
    scripts/wine-prefix.sh start "${entry#*:}" "build/${entry%%:*}"
done

# As many tests at once in a suite as the machine has CPUs: the tests that use
# the prefix's machine-wide names run one at a time whatever the count.
jobs=$(nproc)
# The prefixes each suite uses: its own, and for a 32-bit tree its 64-bit
# peer's, where its mixed-width tests run.
declare -A prefixes_of=([win32]="win32 win64" [win64]=win64 [win32-check]="win32-check win64-check"
                        [win64-check]=win64-check [winarm64]=winarm64 [winarm64-check]=winarm64-check)
queue=(win32 win64-check win64 win32-check)
[ $arm64_ready -eq 0 ] || queue+=(winarm64 winarm64-check)
declare -A running=()  # process id: suite
status=0
# Starts the first suite of the queue whose prefixes no running suite uses.
start_next_suite() {
    local i suite busy prefix other
    for i in "${!queue[@]}"; do
        suite=${queue[$i]} busy=0
        for other in "${running[@]}"; do
            for prefix in ${prefixes_of[$suite]}; do
                [[ " ${prefixes_of[$other]} " != *" $prefix "* ]] || busy=1
            done
        done
        [ $busy -eq 0 ] || continue
        timed "suite $suite" ctest --preset "$suite" -j "$jobs" "$@" >"$logs/suite-$suite.log" 2>&1 &
        running[$!]=$suite
        unset 'queue[i]'
        queue=("${queue[@]}")
        return 0
    done
    return 1
}
# Two suites at a time, each printed when it ends.
while [ ${#queue[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
    while [ ${#running[@]} -lt 2 ] && start_next_suite "$@"; do :; done
    ended=
    wait -n -p ended "${!running[@]}" || status=1
    suite=${running[$ended]}
    unset "running[$ended]"
    echo "== $suite suite"
    cat "$logs/suite-$suite.log"
    note_slowest_tests "$suite" "$logs/suite-$suite.log"
done
[ $arm64_ready -eq 1 ] || { echo "error: the ARM64 suite cannot run on this machine: $arm64_reason" >&2; status=1; }
awk -v seconds=$(( $(date +%s) - run_start )) 'BEGIN { printf "phase\tscripts/test.sh in all\t%.1f\n", seconds }' \
    >>"$OSVARDI_TIMINGS"
scripts/timings.sh
exit $status
