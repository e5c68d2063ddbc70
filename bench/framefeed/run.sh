#!/bin/sh
# Builds the Windows benchmark and runs it under Wine on a private Xvfb display.
#   bench/framefeed/run.sh [--seconds S] [--width W] [--height H] [--reader 0|1]
# BUILD (default build/win) is the Windows build folder.
set -eu
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=${BUILD:-${BUILD_PREFIX:-build/}win}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build "$BUILD" --target bench_framefeed
cd "$BUILD/bin"
exec "$ROOT/scripts/wine-xvfb.sh" ./bench_framefeed.exe "$@"
