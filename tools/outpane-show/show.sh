#!/bin/sh
# See Outpane at work: builds Outpane.dll and the player stand-in, opens two
# borderless windows from the stand-in's script (the default window with the
# quadrant pattern, window id 1 with the gradient), presents frames into them
# at 30 fps under Wine on a private Xvfb display, and saves a screenshot.
#   tools/outpane-show/show.sh [OUT_DIR]      (default build/outpane-show)
# OUT_DIR/screen.png is the whole display; OUT_DIR/standin.log what the
# stand-in printed. The quadrant window shows blue and white along its top,
# red and green along its bottom: the presenter turns the texture's rows
# upside down, as its quad's texture coordinates say.
# BUILD (default build/win) is the Windows build folder.
set -eu
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=${BUILD:-${BUILD_PREFIX:-build/}win}
OUT=${1:-build/outpane-show}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

. "$ROOT/scripts/lib.sh"
windows_build "$BUILD" Outpane player-standin

cat >"$OUT/steps.txt" <<'STEPS'
load Outpane.dll
debug
texture quadrants 640 360 28 quadrants
texture gradient 320 180 28 gradient
StartWindow outpane-show 640 360 1
SetWindowRect 40 40 640 360
SendTextureIdToPlugin quadrants
init
StartWindowById 1 outpane-show-1 320 180 1
SetWindowRectById 1 720 40 320 180
SendTextureIdToPluginById 1 gradient
init
render 30 30
echo ready
render 150 30
StopWindow
StopWindowById 1
sleep 300
STEPS

rm -f "$OUT/standin.log" "$OUT/screen.png" "$OUT/screen.failed"
cd "$ROOT/$BUILD/bin" 2>/dev/null || cd "$BUILD/bin"
# The stand-in runs in the background; the screenshot is taken once it says
# its windows are up and presenting.
"$ROOT/scripts/wine-xvfb.sh" sh -c '
  . "$0/scripts/lib.sh"
  "$0/scripts/wine-run.sh" player-standin.exe --script "$1/steps.txt" >"$1/standin.log" 2>&1 &
  standin=$!
  if ! wait_for_log "$1/standin.log" 120 $standin "^ready"; then
    echo "outpane-show: the stand-in did not get its windows up; see $1/standin.log" >&2
    wait $standin || true
    exit 1
  fi
  "$0/tests/outpane/screenshot.sh" "$1/screen"
  rm -f "$1/screen.ppm"  # only the tests read this copy
  if [ -f "$1/screen.failed" ]; then cat "$1/screen.failed" >&2; fi
  wait $standin
' "$ROOT" "$OUT"

grep -v '^render' "$OUT/standin.log" || true
if grep -q '^debug:' "$OUT/standin.log"; then
  echo "outpane-show: the plug-in reported problems (lines starting with debug:)" >&2
fi
echo "screenshot: $OUT/screen.png"
# The middle of each quarter of the quadrant window (640 x 360 at 40, 40).
for spot in "200,130 top left (blue)" "520,130 top right (white)" \
            "200,310 bottom left (red)" "520,310 bottom right (green)"; do
  at=${spot%% *}
  echo "  $(convert "$OUT/screen.png" -format "%[pixel:p{$at}]" info:) at $at, expected ${spot#* }"
done
