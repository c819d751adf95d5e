#!/usr/bin/env bash
# The registration fuzzer, for longer runs than the suite's.
#   scripts/fuzz.sh [CALLS] [SEED]     defaults: 1000000 calls, a seed from the clock
# It prints the seed; each mismatch is one line with the seed, the call index, the
# placement and what differed. "--seed S --from I --calls 1" repeats one call.
# OSVARDI_ARCH picks the build (default win32).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
calls=${1:-1000000}
seed=${2:-$(date +%s)}
source scripts/prepare.sh
echo "fuzz: seed $seed, $calls calls"
scripts/wine-run.sh "$arch" "$bin/registration_fuzzer.exe" --calls "$calls" --seed "$seed" </dev/null
