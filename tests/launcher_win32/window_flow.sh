#!/bin/sh
# setup.exe's page window under Wine, with the test engine as mb.dll and its
# page scripts in place of the service's pages, against the development
# service: a fresh install through login, check and download with a desktop
# link, ending on the quit page; an engine that lacks an operation; the
# load-failure box for the service's own pages only; a foreign page refused
# the native functions by the launcher itself; the drag strip moving
# the window by exactly the mouse's travel and nothing outside it; closing
# the window; an everyday start that updates and starts the main program.
#   window_flow.sh HOST_BIN WIN_BIN ENGINE_DIR PARTIAL_ENGINE_DIR
# Runs under scripts/wine-xvfb.sh (a display); the script keeps a Wine
# prefix of its own, whose desktop is a scratch folder, and leaves a
# screenshot of the window as window_flow.png in the working folder.
set -eu
ENGINE=$3/mb.dll PARTIAL=$4/mb.dll
. "$(dirname "$0")/flow_lib.sh"
export HOME="$W/home" WINEPREFIX="$W/prefix"
mkdir -p "$HOME/Desktop"
SHOT="$PWD/window_flow.png"
serve
pack "$ENGINE"

# page_script NAME: writes $W/NAME.script from standard input, with ORIGIN
# replaced by the service's; prints its Windows path.
ORIGIN=$(sed -n 's|^serving .* at \(https://127.0.0.1:[0-9]*\).*|\1|p' "$W/server.log")
page_script() {
  sed "s|ORIGIN|$ORIGIN|g" > "$W/$1.script"
  wine_path "$W/$1.script"
}
# ended PID SECONDS: waits for PID to end; its exit status in $status.
ended() {
  wait_for "$2" sh -c "! kill -0 $1 2>/dev/null" || { kill -9 "$1"; fail "still running after $2 s"; }
  status=0
  wait "$1" || status=$?
}
has() { grep -qF -- "$2" "$W/$1.log" || fail "$1: no line '$2'"; }
hasnt() { ! grep -qF -- "$2" "$W/$1.log" || fail "$1: a line '$2'"; }
TITLE='^Lumacast安装程序$'

# --- fresh install through the pages --------------------------------------------
# The login page also loads a foreign image that fails (logged, no box) and
# calls the functions with a fixed argument count with wrong counts first.
script=$(page_script fresh <<'PAGES'
fail https://images.example.invalid/banner.png
page /page/login?channel=0
  load /page/assets/lumacast.css
  load https://images.example.invalid/banner.png
  call SetMoveRect 1 2 3
  call openURL
  call SetCreateShortcut true false
  call SetMoveRect 10 0 100 40
  call SetCreateShortcut true
  call onBtnLoginClick "alice" "wrong"
  call onBtnLoginClick "alice" "secret"
page /page/check
  call queryCheckCount
  poll 300 queryCheckNow
page /page/download
  call onBtnRenewClick
  poll 300 queryNow
page /page/quit
  call queryNow
  call onBtnExitClick
PAGES
)
PARENT="$W/安装 目录"
mkdir -p "$PARENT"
ROOT="$PARENT/lumacast"
LUMACAST_TEST_ENGINE_SCRIPT=$script run "$W/dl/setup.exe" --install-dir "$(wine_path "$PARENT")" > "$W/fresh.log" 2>&1 &
ended $! 300
[ $status -eq 0 ] || fail "the fresh install's window ended with $status"
has fresh "engine: window type 1, 1080 x 720"
has fresh "engine: cookies on"
has fresh "engine: memory cache on"
for f in onBtnLoginClick/2 onBtnRenewClick/0 queryNow/0 queryCheckNow/0 openURL/0 SetMoveRect/0; do
  has fresh "engine: bound $f"
done
has fresh "URL Load Failed: https://images.example.invalid/banner.png"
hasnt fresh "无法加载页面"
# Wrong counts: logged by name, nothing changed.
has fresh ": setMoveRect "
hasnt fresh ": 1, 2, 3"
has fresh ": 10, 0, 100, 40"
has fresh "engine: call SetCreateShortcut(true) = undefined"
grep -q "engine: loginCallback(code [1-9-][0-9]*) inside a call" "$W/fresh.log" || fail "no refused login"
has fresh "engine: loginCallback(code 0) inside a call"
has fresh "engine: goPage(/page/check) inside a call"
has fresh "engine: goPage(/page/download) inside a call"
has fresh "engine: goPage(/page/quit) inside a call"
grep -q "engine: call onBtnRenewClick() = [1-9]" "$W/fresh.log" || fail "onBtnRenewClick gave no byte count"
has fresh "engine: call onBtnExitClick() = undefined"
for f in launcher.exe Lumacast.exe mb.dll data/config.json; do
  [ -f "$ROOT/$f" ] || fail "fresh install: $f missing in the root"
done
cmp -s "$ENGINE" "$ROOT/mb.dll" || fail "fresh install: mb.dll is not the test engine"
[ ! -e "$ROOT/Lumacast.record.json" ] || fail "a fresh install started the main program"
[ -f "$HOME/Desktop/Lumacast.lnk" ] || fail "no desktop link"
echo "fresh install through the pages: ok"

# --- an engine without an operation ----------------------------------------------
PARTIAL_ROOT="$W/partial/lumacast"
mkdir -p "$W/partial"
cp -r "$ROOT" "$PARTIAL_ROOT"
cp "$PARTIAL" "$PARTIAL_ROOT/mb.dll"
run "$PARTIAL_ROOT/launcher.exe" > "$W/partial.log" 2>&1 &
answer '^jsCallGlobal$' Return $!
ended $! 10
[ $status -eq 0 ] || fail "the launcher with a partial engine ended with $status"
has partial "wke api not found"
hasnt partial "engine: window type"
echo "engine without an operation: ok"

# --- the load-failure box, a foreign page, the drag strip, closing -------------------
# The foreign page's calls are refused by the launcher itself (the test
# engine has no origin rule of its own): its drag strip would cover the
# whole window, and its exit would end the launcher.
script=$(page_script drag <<'PAGES'
fail ORIGIN/page/assets/missing.css
page /page/login?channel=0
  load ORIGIN/page/assets/missing.css
  call SetMoveRect 10 0 100 40
  go https://foreign.example.invalid/elsewhere
page /elsewhere
  call SetMoveRect 0 0 1080 720
  call onBtnExitClick
  wait 600000
PAGES
)
LUMACAST_TEST_ENGINE_SCRIPT=$script run "$ROOT/launcher.exe" > "$W/drag.log" 2>&1 &
LAUNCHER=$!
wait_for 60 sh -c "xdotool search --name '^网络异常$' >/dev/null 2>&1" || fail "no box for the service's failed load"
box=$(xdotool search --name '^网络异常$' | head -1)
until ! xdotool search --name '^网络异常$' >/dev/null 2>&1; do
  xdotool key --window "$box" Return 2>/dev/null || true
  sleep 1
done
wait_for_log "$W/drag.log" 60 $LAUNCHER -F "engine: call onBtnExitClick() = undefined" || fail "the foreign page never ran"
window=$(xdotool search --name "$TITLE" | head -1)
[ -n "$window" ] || fail "no launcher window"
sleep 1
xwd -root -silent -out "$W/shot.xwd" && convert "$W/shot.xwd" "$SHOT" || fail "no screenshot"
position() { xdotool getwindowgeometry "$window" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }
# drag FROM_X FROM_Y: presses at that client point and moves the mouse by
# +120, +70 before letting go.
drag() {
  set -- $(position) "$1" "$2"
  xdotool mousemove $(($1 + $3)) $(($2 + $4)) sleep 0.3 mousedown 1 sleep 0.3 \
    mousemove $(($1 + $3 + 60)) $(($2 + $4 + 35)) sleep 0.3 mousemove $(($1 + $3 + 120)) $(($2 + $4 + 70)) \
    sleep 0.3 mouseup 1 sleep 0.5
}
set -- $(position)
x0=$1 y0=$2
# Centred on the 1280 x 1024 screen.
[ "$x0 $y0" = "100 152" ] || fail "the window is at $x0,$y0, not centred"
drag 50 20
set -- $(position)
[ "$1 $2" = "$((x0 + 120)) $((y0 + 70))" ] || fail "a drag in the strip moved the window from $x0,$y0 to $1,$2"
x1=$1 y1=$2
drag 200 20
drag 50 45
set -- $(position)
[ "$1 $2" = "$x1 $y1" ] || fail "a drag outside the strip moved the window from $x1,$y1 to $1,$2"
# The window may be gone before the keys are let go.
xdotool key --window "$window" alt+F4 2>/dev/null || true
ended $LAUNCHER 30
[ $status -eq 0 ] || fail "closing the window ended the launcher with $status"
has drag "URL Load Failed: $ORIGIN/page/assets/missing.css"
has drag ": 10, 0, 100, 40"
hasnt drag ": 0, 0, 1080, 720"
has drag "onBtnExitClick refused to a page outside the service: https://foreign.example.invalid/elsewhere"
echo "load-failure box, foreign page, drag strip, close: ok (screenshot $SHOT)"

# --- an everyday start that updates ---------------------------------------------------
printf '{ "quality": "max" }\n' > "$W/files/data/config.json"
"$HOST/lumacast-release" "$W/files" "$W/out" > /dev/null
script=$(page_script update <<'PAGES'
page /page/login?channel=0
  call onBtnLoginClick "alice" "secret"
page /page/check
  poll 300 queryCheckNow
page /page/upgrade
  call onBtnRenewClick
  poll 300 queryNow
PAGES
)
LUMACAST_TEST_ENGINE_SCRIPT=$script run "$ROOT/launcher.exe" > "$W/update.log" 2>&1 &
ended $! 300
[ $status -eq 0 ] || fail "the everyday start ended with $status"
has update "engine: goPage(/page/upgrade) inside a call"
grep -q max "$ROOT/data/config.json" || fail "the update did not arrive"
wait_for 60 test -s "$ROOT/Lumacast.record.json" || fail "Lumacast.exe was not started"
grep -q -- "--lockMaster=" "$ROOT/Lumacast.record.json" || fail "Lumacast.exe without its command line"
echo "everyday start with an update: ok"
echo "window_flow: all passed"
