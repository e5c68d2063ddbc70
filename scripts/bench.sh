#!/bin/sh
# Builds the release configuration and runs every benchmark with its figures.
set -eu
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMACAST_BENCHMARKS=ON -DLUMACAST_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
for b in build/release/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $b"
  "$b" "$@"
done
# Framefeed's figures come from the Windows build under Wine.
bench/framefeed/run.sh
