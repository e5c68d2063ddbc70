#!/bin/sh
# Watch frames arrive: builds the Windows programs, starts framefeed-receiver,
# then the player stand-in streaming a 1920x1080 RGBA test texture through
# Framefeed.dll; the receiver prints frames per second and drops, and writes
# every 30th frame as a BMP into the output folder (open them with any viewer).
#   tools/framefeed-receiver/watch.sh [OUT_DIR]
# Settings: FRAMES (300), FPS (30, 0 = as fast as it goes), DOUBLE (0 or 1),
# BUILD (build/win), WINEPREFIX (build/wineprefix).
set -eu
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=${BUILD:-${BUILD_PREFIX:-build/}win}
OUT=$(mkdir -p "${1:-$ROOT/build/framefeed-frames}" && cd "${1:-$ROOT/build/framefeed-frames}" && pwd)
FRAMES=${FRAMES:-300}
FPS=${FPS:-30}
DOUBLE=${DOUBLE:-0}
. "$ROOT/scripts/lib.sh"
windows_build "$BUILD" Framefeed player-standin framefeed-receiver
WINOUT=$(wine_path "$OUT")
cd "$BUILD/bin"
"$ROOT/scripts/wine-xvfb.sh" sh -c '
  . "$0/scripts/lib.sh"
  run="$0/scripts/wine-run.sh"
  log=$(mktemp)
  trap "rm -f \"$log\"" EXIT
  "$run" framefeed-receiver.exe --name Lumacast --index 0 --frames "$1" --seconds 300 --idle 20 \
    --bmp "$2" --bmp-every 30 >"$log" 2>&1 &
  receiver=$!
  tail -n +1 -f --pid=$receiver "$log" &
  shown=$!
  # The stand-in starts once the receiver has made its objects, however long
  # Wine takes to start it.
  if ! wait_for_log "$log" 300 $receiver "^ready"; then
    echo "framefeed-receiver did not get ready" >&2
    kill $receiver 2>/dev/null
    exit 1
  fi
  "$run" player-standin.exe "load Framefeed.dll" "device init" "texture t 1920 1080 28" \
    "create Lumacast 0" "stream t $1 $3 $4" "delete" "device shutdown" "unload"
  wait $receiver
  status=$?
  wait $shown
  exit $status' "$ROOT" "$FRAMES" "$WINOUT" "$DOUBLE" "$FPS"
echo "frames written to $OUT"
