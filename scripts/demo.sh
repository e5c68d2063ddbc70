#!/bin/sh
# Builds the release configuration and runs the demo on the embedded defaults.
set -eu
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMACAST_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
exec build/release/bin/lumacast-demo "$@"
