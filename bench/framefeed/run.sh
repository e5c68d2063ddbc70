#!/bin/sh
# Builds the Windows benchmark and runs it under Wine on a private Xvfb display.
#   bench/framefeed/run.sh [--seconds S] [--width W] [--height H]
set -eu
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=${BUILD:-build/win}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build "$BUILD" --target bench_framefeed
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix}"
cd "$BUILD/bin"
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c \
  'status=0; "$0/scripts/wine-run.sh" bench_framefeed.exe "$@" || status=$?; wineserver -k 2>/dev/null; exit $status' \
  "$ROOT" "$@"
