#!/usr/bin/env bash
# Builds the fuzz driver (fuzz/, with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and runs one target for a
# number of seconds. Findings, their logs and the table of outcomes land
# in build-fuzz/out/<target>/.
#
#   scripts/fuzz.sh <ini|png|jpeg> [seconds] [more velto-fuzz options]
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: scripts/fuzz.sh <ini|png|jpeg> [seconds] [velto-fuzz options]" >&2
  exit 2
fi
target=$1
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-2}"
exec "$build/velto-fuzz" "$target" --seconds "$seconds" --out "$build/out/$target" "$@"
