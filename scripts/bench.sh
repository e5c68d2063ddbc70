#!/bin/sh
# Builds the release configuration and runs every benchmark with its figures.
# BUILD_PREFIX (default build/) names the build folders, as in scripts/test.sh.
set -eu
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
RELEASE=${BUILD_PREFIX:-build/}release
cmake -S . -B "$RELEASE" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMACAST_BENCHMARKS=ON -DLUMACAST_TESTS=OFF >/dev/null
cmake --build "$RELEASE" -j "$(nproc)"
for b in "$RELEASE"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $b"
  "$b" "$@"
done
# Framefeed's figures come from the Windows build under Wine.
bench/framefeed/run.sh
