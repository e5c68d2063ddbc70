#!/bin/sh
# The launcher part of scripts/demo.sh, on the virtual display it starts:
# drives the pages with synthetic input as a person would and saves a
# screenshot of each. Arguments: WORK (prepared by demo.sh) OUT BIN.
set -eu
WORK=$1 OUT=$2 BIN=$3
. "$(dirname "$0")/lib.sh"

# wait_log FILE TEXT: until FILE holds TEXT (at most 90 s).
wait_log() {
  wait_for_log "$1" 90 "" -F -- "$2" && return
  echo "demo: the launcher never logged: $2 (log: $1)" >&2
  tail -20 "$1" >&2
  exit 1
}
window() { xdotool search --onlyvisible --name Lumacast | head -1; }
click() { xdotool mousemove --window "$(window)" "$1" "$2" click 1; sleep 0.3; }
shot() {
  xwd -root -silent -out "$WORK/shot.xwd" && convert "$WORK/shot.xwd" "$OUT/$1.png"
  echo "  screenshot: $OUT/$1.png"
}
# page LOG PATH: the page is loaded, its script has run and it has painted.
page() {
  wait_log "$1" "URL Load End: $ORIGIN$2"
  sleep 1.2
}
login() {
  click 539 334; sleep 0.7; xdotool key ctrl+a BackSpace; xdotool type --delay 150 demo
  xdotool key Tab ctrl+a BackSpace; xdotool type --delay 150 lumacast-demo; sleep 1
}
refusals() { grep -c 'login.cpp#[0-9]*: failed' "$1" 2>/dev/null || true; }
# submit_login LOG NEXT [SHOT]: types the login, presses the button and waits
# for page NEXT. A busy display can lose a typed key, which the service
# refuses, so the login is typed again (three tries at most).
submit_login() {
  for attempt in 1 2 3; do
    before=$(refusals "$1")
    login
    if [ "$attempt" = 1 ] && [ -n "${3:-}" ]; then shot "$3"; fi
    click 539 486
    tries=0
    while [ $tries -lt 600 ]; do
      if grep -qF -- "URL Load End: $ORIGIN$2" "$1"; then sleep 1.2; return 0; fi
      [ "$(refusals "$1")" -gt "$before" ] && break
      tries=$((tries + 1))
      sleep 0.1
    done
    echo "  (login refused on try $attempt: a typed key was lost; typing it again)"
  done
  echo "demo: the login never got through (log: $1)" >&2
  tail -20 "$1" >&2
  exit 1
}
ORIGIN=$(sed -n 's/^serving .* at \(https:[^ ]*\).*/\1/p' "$WORK/server.log")

echo "--- fresh install: $WORK/download/setup, install folder $WORK/Apps"
LOG=$OUT/fresh-install.log
"$WORK/download/setup" --install-dir "$WORK/Apps" > "$LOG" 2>&1 &
SETUP=$!
page "$LOG" /page/login
submit_login "$LOG" /page/check 1-login
shot 2-check
page "$LOG" /page/download
click 346 367   # create a desktop link
shot 3-download
click 539 424
sleep 2
shot 4-downloading
page "$LOG" /page/quit
shot 5-quit
click 539 422   # 完成
wait "$SETUP" && echo "  setup ended (exit 0)"
echo "  installed into $WORK/Apps/lumacast:"
(cd "$WORK/Apps/lumacast" && find . -type f ! -path './tmp/*' | sort | while read -r f; do
  printf '    %-30s %9s bytes\n' "$f" "$(wc -c < "$f")"; done)
[ -f "$HOME/Desktop/Lumacast.desktop" ] && echo "  desktop link: $HOME/Desktop/Lumacast.desktop"

echo "--- a new release: data/config.json changes"
printf '{ "quality": "ultra", "fps": 60 }\n' > "$WORK/release-src/data/config.json"
"$BIN/lumacast-release" "$WORK/release-src" "$WORK/out" > /dev/null
echo "--- everyday start: $WORK/Apps/lumacast/launcher.exe"
LOG=$OUT/update.log
"$WORK/Apps/lumacast/launcher.exe" > "$LOG" 2>&1 &
SETUP=$!
page "$LOG" /page/login
echo "  started a second time while it runs:"
"$WORK/Apps/lumacast/launcher.exe" > "$OUT/second-start.log" 2>&1 &
SECOND=$!
tries=0
until box=$(xdotool search --onlyvisible --pid "$SECOND" 2>/dev/null | head -1) && [ -n "$box" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 300 ]; then echo "demo: the second start showed no box" >&2; exit 1; fi
  sleep 0.1
done
# Painted once the box is mostly its light background.
tries=0
until xwd -id "$box" -silent -out "$WORK/box.xwd" &&
  [ "$(convert "$WORK/box.xwd" -format '%[fx:mean>0.5?1:0]' info:)" = 1 ]; do
  tries=$((tries + 1))
  if [ $tries -gt 150 ]; then echo "demo: the box was never painted" >&2; exit 1; fi
  sleep 0.2
done
shot 6-second-start
# The box's OK button sits 18 pixels in from its right and bottom edges.
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove --window "$box" $((WIDTH - 18 - 44)) $((HEIGHT - 18 - 16)) click 1
wait "$SECOND" && echo "  a box \"$(head -1 "$OUT/second-start.log")\" until its OK button was pressed; then it ended (exit 0)"
submit_login "$LOG" /page/upgrade
shot 7-upgrade
click 539 424
wait "$SETUP" && echo "  launcher ended after starting the main program (exit 0)"
echo "  data/config.json now: $(cat "$WORK/Apps/lumacast/data/config.json")"
echo "  Lumacast.exe was started with:"
# The stand-in writes its record a moment after the launcher has ended.
wait_log "$WORK/Apps/lumacast/Lumacast.record.json" '"masterLock"'
sed 's/--token=[^" ]*/--token=(hidden)/g; s/^/    /' "$WORK/Apps/lumacast/Lumacast.record.json"
