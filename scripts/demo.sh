#!/bin/sh
# Builds the release configuration and runs the demo on the embedded defaults:
#  1. the motion library loaded by path as the player loads it, its exports
#     called on built-in inputs (math test exports, a solved hand), then a
#     generated motion replayed through it into poses, a picture and a GIF;
#  2. the launcher's whole flow on a virtual display: a demo release served over
#     HTTPS on 127.0.0.1 by the development service with its own test CA; the
#     packed setup installs it into a fresh folder (login typed into the page,
#     download page, quit page); then the release changes and the installed
#     launcher updates it and starts the main-program stand-in (a second start
#     meanwhile shows its message box). A screenshot of each page and of the
#     box goes to DEMO_OUT (default build/demo).
# BUILD_PREFIX (default build/) names the build folders, as in scripts/test.sh.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. "$ROOT/scripts/lib.sh"
"$ROOT/scripts/deps.sh"
RELEASE=${BUILD_PREFIX:-build/}release
release_build "$RELEASE" lumacast-demo lumacast-release lumacast-devserver \
  setup setup-pack lumacast-browser lumacast-main-standin qxm-replay
BIN=$(cd "$RELEASE/bin" && pwd)
OUT=${DEMO_OUT:-$ROOT/build/demo}

echo "=== QXM, loaded as a plug-in"
"$BIN/lumacast-demo"
rm -rf "$OUT"
mkdir -p "$OUT/qxm-replay"

echo
echo "=== QXM on a generated slow wave: poses and a picture"
"$BIN/qxm-replay" --generate slow-wave "$OUT/qxm-replay/wave.jsonl" --frames 61 --body-noise 0.003 --hand-noise 0.002
"$BIN/qxm-replay" "$OUT/qxm-replay/wave.jsonl" --out "$OUT/qxm-replay" --every 60 --gif "$OUT/qxm-replay/wave.gif"
echo "  picture: $OUT/qxm-replay/frame-000060.png, animation: $OUT/qxm-replay/wave.gif"

echo
echo "=== the launcher, from a fresh install to an update (virtual display)"
WORK=$(mktemp -d)
SERVER=""
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# The demo release: the launcher (setup.exe, installed as launcher.exe), the
# engine, the main-program stand-in and some data.
SRC=$WORK/release-src
mkdir -p "$SRC/data/levels"
cp "$BIN/setup" "$SRC/setup.exe"
cp "$BIN/liblumacast-browser.so" "$SRC/mb.dll"
cp "$BIN/Lumacast.exe" "$SRC/Lumacast.exe"
printf '{ "quality": "high", "fps": 30 }\n' > "$SRC/data/config.json"
i=0
while [ $i -lt 20000 ]; do echo "row $i: the quick brown fox jumps over the lazy dog"; i=$((i + 1)); done \
  > "$SRC/data/levels/level1.txt"
"$BIN/lumacast-release" "$SRC" "$WORK/out" > /dev/null

printf 'lumacast-demo\n' | "$BIN/lumacast-devserver" --accounts "$WORK/accounts.txt" --add-account demo
# A short pause before each object and a slow link (the release is about
# 350 KB on the wire), so the download page shows its progress part-way.
"$BIN/lumacast-devserver" --state-dir "$WORK/ca" --accounts "$WORK/accounts.txt" \
  --passport-key "$WORK/ca/passport.pem" --launcher-settings "$WORK/launcher-settings.json" \
  --delay-ms 700 --rate-bytes 40000 "$WORK/out" > "$WORK/server.log" 2>&1 &
SERVER=$!
if ! wait_for_log "$WORK/server.log" 10 "" '^serving'; then cat "$WORK/server.log"; exit 1; fi
sed 's/^/  /' "$WORK/server.log"

# What a user downloads: setup with the engine appended, and its settings.
mkdir -p "$WORK/download"
"$BIN/setup-pack" "$BIN/setup" "$WORK/download/setup" --engine "$BIN/liblumacast-browser.so"
cp "$WORK/launcher-settings.json" "$WORK/download/"

mkdir -p "$WORK/home/Desktop"
HOME=$WORK/home XDG_CACHE_HOME=$WORK/home/.cache LUMACAST_LOCK_DIR=$WORK LUMACAST_STANDIN_HOLD_MS=0 \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$ROOT/scripts/demo-flow.sh" "$WORK" "$OUT" "$BIN"

echo
echo "Screenshots (PNG, 1280x1024):"
for f in "$OUT"/*.png; do echo "  $f"; done
echo "Launcher logs: $OUT/fresh-install.log, $OUT/update.log, $OUT/second-start.log"
