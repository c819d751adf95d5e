#!/usr/bin/env bash
# Builds the release from a clean clone of the committed tree: one archive per
# width, Osvardi-<version>-<width>.zip (the widths: scripts/release-widths.sh),
# and the symbol store of every width's module, Osvardi-<version>-symbols.zip;
# prints their paths and checksums, and writes those checksums into SHA256SUMS
# beside them.
#   release.sh [OUTPUT_DIR [WORK_DIR]]    OUTPUT_DIR defaults to dist/; WORK_DIR
#                                         (the clone and its builds) to a new temporary directory
#   release.sh --from-this-clone [OUTPUT_DIR [WORK_DIR]]
#                                         the same from this clone's own build trees (the
#                                         presets' build/<width>, as the test command leaves
#                                         them), which must hold no uncommitted change: for
#                                         the reproducibility check, whose second clone this is
# Byte-reproducible: the time stamps come from the commit (SOURCE_DATE_EPOCH),
# and nothing of the clone's path reaches the images.
# Signed when OSVARDI_SIGN_PFX names a PKCS#12 file (its password in
# OSVARDI_SIGN_PASSWORD): the module and the sample programs get an Authenticode
# signature (SHA-256, signing time SOURCE_DATE_EPOCH) before SHA256SUMS is made,
# so one commit and one RSA key give identical archives. Unsigned without it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
this_clone=0
if [ "${1:-}" = --from-this-clone ]; then this_clone=1; shift; fi
out=${1:-$root/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -n "${2:-}" ]; then
    work=$2
    rm -rf "$work"
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/osvardi-release.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi

"$root/scripts/setup.sh"
source "$root/scripts/release-widths.sh"
if [ -n "${OSVARDI_SIGN_PFX:-}" ]; then
    [ -f "$OSVARDI_SIGN_PFX" ] || { echo "release.sh: no such PKCS#12 file: $OSVARDI_SIGN_PFX" >&2; exit 2; }
    # The builds run in the clone: the key's path must not depend on the directory.
    export OSVARDI_SIGN_PFX=$(cd "$(dirname "$OSVARDI_SIGN_PFX")" && pwd)/$(basename "$OSVARDI_SIGN_PFX")
    echo "signing with $OSVARDI_SIGN_PFX" >&2
fi
commit=$(git -C "$root" rev-parse HEAD)
export SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct "$commit")
if [ $this_clone -eq 1 ]; then
    # Only what is committed is a release; the trees' configuration (their tests too) stays as it is.
    [ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] \
        || { echo "release.sh: --from-this-clone wants a clone without uncommitted changes" >&2; exit 2; }
    cd "$root"
    configure=()
else
    [ -z "$(git -C "$root" status --porcelain)" ] || echo "note: uncommitted changes are not in the release" >&2
    git clone -q --no-checkout "$root" "$work/source"
    git -C "$work/source" checkout -q "$commit"
    cd "$work/source"
    configure=(-DBUILD_TESTING=OFF)
fi

archives=()
modules=()
for arch in "${release_widths[@]}"; do
    cmake --preset "$arch" "${configure[@]}" >/dev/null
    cmake --build --preset "$arch" >/dev/null
    cpack --config "build/$arch/CPackConfig.cmake" -B "$work/package-$arch" >/dev/null
    for zip in "$work/package-$arch"/*.zip; do
        cp "$zip" "$out/"
        archives+=("$out/$(basename "$zip")")
        # The store holds the module as it ships (signed, when the drop is), its PDB beside it.
        mkdir -p "$work/shipped-$arch"
        (cd "$work/shipped-$arch" && cmake -E tar xf "$zip")
        shipped=$(ls -d "$work/shipped-$arch"/*/bin)
        cp "build/$arch/bin/Osvardi.pdb" "$shipped/"
        modules+=("$shipped/Osvardi.dll")
    done
done
# One symbol store for every width: each PDB under its own GUID and age, each
# module under its TimeDateStamp and SizeOfImage.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/${release_widths[0]}/CMakeCache.txt")
/usr/bin/python3 scripts/symbol-store.py "$out/Osvardi-$version-symbols.zip" "${modules[@]}" >/dev/null
archives+=("$out/Osvardi-$version-symbols.zip")
for zip in "${archives[@]}"; do
    echo "$zip"
    echo "  sha256 $(sha256sum "$zip" | cut -d' ' -f1)"
done
# The archives' own checksums beside them, as sha256sum -c reads them there.
(cd "$out" && for zip in "${archives[@]}"; do sha256sum "$(basename "$zip")"; done) >"$out/SHA256SUMS"
echo "$out/SHA256SUMS"
