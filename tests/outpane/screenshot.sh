#!/bin/sh
# Takes a screenshot of the X display $DISPLAY for a Windows test running
# under Wine (which starts this script as a Unix program and cannot wait for
# it): OUT.png to look at, then OUT.ppm (binary RGB, 8 bits) for the test,
# which appears whole, by rename, once everything is written. When a step
# fails, OUT.failed holds the reason instead.
#   screenshot.sh OUT
set -u
out=$1
tmp="$out.$$"
# xwd walks the window tree, and a window Wine destroys meanwhile makes it
# fail with BadWindow: such a shot is simply taken again.
shoot() {
  for try in 1 2 3 4 5; do
    xwd -root -display "${DISPLAY:-}" -out "$tmp.xwd" 2>"$tmp.err" && return 0
    grep -q BadWindow "$tmp.err" || return 1
    sleep 0.1
  done
  return 1
}
if shoot &&
  convert "$tmp.xwd" "$out.png" 2>>"$tmp.err" &&
  convert "$tmp.xwd" -depth 8 "ppm:$tmp.ppm" 2>>"$tmp.err"; then
  mv "$tmp.ppm" "$out.ppm"
else
  mv "$tmp.err" "$out.failed"
fi
rm -f "$tmp.xwd" "$tmp.err" "$tmp.ppm"
