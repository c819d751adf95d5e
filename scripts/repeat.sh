#!/usr/bin/env bash
# Runs chosen tests again and again on two CPUs, first idle and then with a busy
# loop on each of them, and prints how often each test failed: a test whose
# verdict depends on timing shows here. Run it before a change to anything that
# waits lands.
#   scripts/repeat.sh [--times N] [--cpus A,B|all] [--load idle|busy] [--preset PRESET]... REGEX
# N defaults to 20, the CPUs to 0,1, the presets to win32 and win64; --load
# runs only that round; with --cpus all the runs are not pinned and there is
# no busy round. The trees
# are built first; the prefixes are started and stopped here. The output of each
# failed run is kept in build/repeat/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

times=20 cpus=0,1 presets=() only_load=
while [ $# -gt 1 ]; do
    case "$1" in
    --times) times=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --preset) presets+=("$2"); shift 2 ;;
    --load) only_load=$2; shift 2 ;;
    *) break ;;
    esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--times N] [--cpus A,B|all] [--load idle|busy] [--preset PRESET]... REGEX" >&2; exit 2; }
pattern=$1
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)

scripts/setup.sh
# The win32 and win64 trees are built whatever is run: the tests that mix
# widths take the other width's module and companions from its tree, and a
# checking tree takes its plain tree's programs. A checking tree's mixed-width
# tests want the other checking tree too.
trees=(win32 win64 "${presets[@]}")
[[ " ${presets[*]} " != *-check* ]] || trees+=(win32-check win64-check)
trees=($(printf '%s\n' "${trees[@]}" | awk '!seen[$0]++'))
for preset in "${trees[@]}"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" >/dev/null
done
busy=()
stop_busy() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; busy=(); }
trap 'stop_busy; for tree in "${trees[@]}"; do scripts/wine-prefix.sh stop "${tree%-check}" "build/$tree"; done' EXIT
for tree in "${trees[@]}"; do scripts/wine-prefix.sh start "${tree%-check}" "build/$tree"; done

# The output of every failed run, for reading afterwards.
logs=build/repeat
rm -rf "$logs"
mkdir -p "$logs"
status=0
loads=(idle busy) pin=(taskset -c "$cpus")
if [ "$cpus" = all ]; then loads=(idle) pin=(); fi
case "$only_load" in
'') ;;
idle | busy) loads=("$only_load") ;;
*) echo "--load takes idle or busy" >&2; exit 2 ;;
esac
for load in "${loads[@]}"; do
    if [ $load = busy ]; then
        for cpu in ${cpus//,/ }; do
            taskset -c "$cpu" sh -c 'while :; do :; done' &
            busy+=($!)
        done
    fi
    for preset in "${presets[@]}"; do
        declare -A failures=()
        runs=0
        for _ in $(seq "$times"); do
            runs=$((runs + 1))
            log=$("${pin[@]}" ctest --preset "$preset" -R "$pattern" -j 2 2>&1) && continue
            printf '%s\n' "$log" >"$logs/$preset-$load-$runs.log"
            while read -r name; do
                failures[$name]=$(( ${failures[$name]:-0} + 1 ))
            done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' <<<"$log")
        done
        echo "== $preset, $load, CPUs $cpus: $runs runs"
        if [ ${#failures[@]} -eq 0 ]; then
            echo "   no failures"
        else
            status=1
            for name in "${!failures[@]}"; do echo "   ${failures[$name]} of $runs failed: $name"; done
            echo "   the failed runs' output: $logs/$preset-$load-*.log"
        fi
        unset failures
    done
    stop_busy
done
exit $status
