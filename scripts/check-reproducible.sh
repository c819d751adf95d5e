#!/usr/bin/env bash
# Builds the release twice, from clones in two directories of different names,
# and checks that both archives of each architecture are byte-identical (and so
# the module, the samples and every other file in them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/osvardi-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$root/scripts/release.sh" "$work/first" "$work/clone-a" >/dev/null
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
[ "$(ls "$work/first"/*.zip | wc -l)" -eq 3 ] || { echo "expected three archives"; status=1; }
exit $status
