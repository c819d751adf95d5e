#!/usr/bin/env bash
# Signs Windows images in place with Authenticode: SHA-256, with the key and
# certificate of the PKCS#12 file OSVARDI_SIGN_PFX (its password in
# OSVARDI_SIGN_PASSWORD) and the signing time SOURCE_DATE_EPOCH, so that one
# commit and one RSA key give byte-identical signed files. No time-stamp server
# is asked: its answer would differ from run to run.
#   sign.sh FILE...
set -euo pipefail
pfx=${OSVARDI_SIGN_PFX:?OSVARDI_SIGN_PFX names no PKCS#12 file}
[ -f "$pfx" ] || { echo "sign.sh: no such PKCS#12 file: $pfx" >&2; exit 2; }
time=${SOURCE_DATE_EPOCH:?the signing time comes from SOURCE_DATE_EPOCH}
for file in "$@"; do
    # The password goes through a pipe, never onto a command line.
    printf '%s' "${OSVARDI_SIGN_PASSWORD:-}" |
        osslsigncode sign -pkcs12 "$pfx" -readpass - -h sha256 -time "$time" -n Osvardi \
            -in "$file" -out "$file.signed" >/dev/null
    mv -f "$file.signed" "$file"
done
