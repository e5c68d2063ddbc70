#!/bin/sh
# Builds the release configuration and runs every benchmark with its figures.
# BUILD_PREFIX (default build/) names the build folders, as in scripts/test.sh.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. "$ROOT/scripts/lib.sh"
"$ROOT/scripts/deps.sh"
RELEASE=${BUILD_PREFIX:-build/}release
release_build "$RELEASE" -DLUMACAST_BENCHMARKS=ON
for b in "$RELEASE"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $b"
  "$b" "$@"
done
# Framefeed's figures come from the Windows build under Wine.
bench/framefeed/run.sh
