#!/bin/sh
# Builds the release configuration and runs the demo on the embedded defaults:
#  1. the motion library loaded by path as the player loads it, its exports
#     called on built-in inputs (math test exports, a solved hand);
#  2. the updater end to end: a small release is packed, served over HTTPS on
#     127.0.0.1 by the development service with its own test CA, installed into
#     a fresh folder, then updated after one file changes.
# BUILD_PREFIX (default build/) names the build folders, as in scripts/test.sh.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
"$ROOT/scripts/deps.sh"
RELEASE=${BUILD_PREFIX:-build/}release
cmake -S . -B "$RELEASE" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMACAST_TESTS=OFF >/dev/null
cmake --build "$RELEASE" -j "$(nproc)" --target lumacast-demo lumacast-release lumacast-devserver lumacast-update
BIN=$(cd "$RELEASE/bin" && pwd)

echo "=== QXM, loaded as a plug-in"
"$BIN/lumacast-demo"

echo
echo "=== update from the development service"
WORK=$(mktemp -d)
SERVER=""
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

SRC=$WORK/release-src
mkdir -p "$SRC/data/levels"
printf 'launcher build 1\n' > "$SRC/setup.exe"
printf 'main program stand-in\n' > "$SRC/Lumacast.exe"
printf '{ "quality": "high", "fps": 30 }\n' > "$SRC/data/config.json"
: > "$SRC/data/empty.txt"
i=0
while [ $i -lt 2000 ]; do echo "row $i: the quick brown fox jumps over the lazy dog"; i=$((i + 1)); done \
  > "$SRC/data/levels/level1.txt"

"$BIN/lumacast-release" "$SRC" "$WORK/out"
"$BIN/lumacast-devserver" --state-dir "$WORK/ca" "$WORK/out" > "$WORK/server.log" 2>&1 &
SERVER=$!
tries=0
until grep -q '^serving' "$WORK/server.log" 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 100 ]; then cat "$WORK/server.log"; exit 1; fi
  sleep 0.1
done
cat "$WORK/server.log"
BASE=$(sed -n 's/^serving .* at \(https:[^ ]*\).*/\1/p' "$WORK/server.log")

update() {
  "$BIN/lumacast-update" --manifest "$BASE/manifest.json" --content "$BASE" \
    --root "$WORK/install" --ca "$WORK/ca/ca.pem"
}
echo "--- fresh install"
update
(cd "$WORK/install" && find . -type f | sort | while read -r f; do printf '  %-28s %6s bytes\n' "$f" "$(wc -c < "$f")"; done)
echo "--- second run: nothing to fetch"
update
echo "--- one file changed locally, then repaired"
printf 'edited\n' > "$WORK/install/data/config.json"
update
cmp "$SRC/data/config.json" "$WORK/install/data/config.json" && echo "  data/config.json restored"
