#!/usr/bin/env bash
# Builds the release twice, from clones in two directories of different names
# and lengths, and checks that both archives of each width and both symbol
# stores are byte-identical (and so the module, its PDB, the samples and every
# other file in them). One clone is made for the check; the other is this one,
# whose build trees the test command has just built, when it holds no
# uncommitted change (CI's fresh clone); otherwise a second clone is made too.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/osvardi-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$root/scripts/timings.sh"

source "$root/scripts/release-widths.sh"
if [ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "reproducibility: this clone ($root) against a clone in $work/another/clone-in-a-longer-path"
    timed "reproducibility: the release from this clone's trees" \
        "$root/scripts/release.sh" --from-this-clone "$work/first" >/dev/null
else
    echo "reproducibility: uncommitted changes here, so two fresh clones"
    timed "reproducibility: the release from a first clone" \
        "$root/scripts/release.sh" "$work/first" "$work/clone-a" >/dev/null
fi
timed "reproducibility: the release from a clone in a longer path" \
    "$root/scripts/release.sh" "$work/second" "$work/another/clone-in-a-longer-path" >/dev/null
status=0
for zip in "$work/first"/*.zip; do
    name=$(basename "$zip")
    if cmp -s "$zip" "$work/second/$name"; then
        echo "identical: $name ($(sha256sum "$zip" | cut -d' ' -f1))"
    else
        echo "DIFFERENT: $name"
        mkdir -p "$work/unpacked-1" "$work/unpacked-2"
        (cd "$work/unpacked-1" && cmake -E tar xf "$zip")
        (cd "$work/unpacked-2" && cmake -E tar xf "$work/second/$name")
        diff -rq "$work/unpacked-1" "$work/unpacked-2" || true
        status=1
    fi
done
expected=$((${#release_widths[@]} + 1))  # one per width and the symbol store
[ "$(ls "$work/first"/*.zip | wc -l)" -eq "$expected" ] || { echo "expected $expected archives"; status=1; }
exit $status
