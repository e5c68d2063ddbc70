#!/bin/sh
# Builds the Windows benchmark and runs it under Wine on a private Xvfb display.
#   bench/framefeed/run.sh [--seconds S] [--width W] [--height H] [--reader 0|1]
# BUILD (default build/win) is the Windows build folder.
set -eu
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=${BUILD:-${BUILD_PREFIX:-build/}win}
. "$ROOT/scripts/lib.sh"
windows_build "$BUILD" bench_framefeed
cd "$BUILD/bin"
exec "$ROOT/scripts/wine-xvfb.sh" ./bench_framefeed.exe "$@"
