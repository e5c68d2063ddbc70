#!/bin/sh
# QXM on real human motion: fetches Debian's assimp-testmodels (BVH captures:
# two of the CMU motion-capture database in the cgspeed conversion, and a
# boxing capture) into a cache outside the tree, imports each at about 30
# frames a second with its true positions, and replays it through AddFrame
# and AddFrameRaw, printing the position error against the truth, the lag,
# the jitter and the frames to settle. Nothing of the package is kept in the
# tree; the cache is $XDG_CACHE_HOME/lumacast-assimp-testmodels (default
# ~/.cache/...). Its copyright file is shown once after the download.
# BUILD_PREFIX (default build/) names the build folders, as in scripts/test.sh;
# OUT (default build/real-motion) takes the recordings and replays.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. "$ROOT/scripts/lib.sh"
"$ROOT/scripts/deps.sh"
RELEASE=${BUILD_PREFIX:-build/}release
release_build "$RELEASE" qxm-replay
BIN=$(cd "$RELEASE/bin" && pwd)
OUT=${OUT:-$ROOT/build/real-motion}
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/lumacast-assimp-testmodels
MODELS=$CACHE/usr/share/assimp/models/BVH

if [ ! -f "$MODELS/01_01.bvh" ]; then
  mkdir -p "$CACHE"
  # apt-get download runs unprivileged in the current folder.
  (cd "$CACHE" && rm -f assimp-testmodels_*.deb && apt-get download assimp-testmodels)
  dpkg-deb -x "$CACHE"/assimp-testmodels_*.deb "$CACHE"
  rm -f "$CACHE"/assimp-testmodels_*.deb
  echo "=== the package's copyright (the captures' terms: $MODELS/01_nn.bvh.source.txt)"
  sed -n '1,20p' "$CACHE/usr/share/doc/assimp-testmodels/copyright"
fi

mkdir -p "$OUT"
# name: file in the package; step: frames taken (120 and 100 per second).
for capture in 01_01:4 01_03:4 Boxing_Toes:3; do
  name=${capture%%:*}
  step=${capture##*:}
  "$BIN/qxm-replay" --import-bvh "$MODELS/$name.bvh" "$OUT/$name.jsonl" --step "$step"
  for path in AddFrame AddFrameRaw; do
    raw=""
    [ "$path" = AddFrame ] || raw=--raw
    printf '%s %s: ' "$name" "$path"
    # shellcheck disable=SC2086 # raw is one flag or nothing
    "$BIN/qxm-replay" "$OUT/$name.jsonl" $raw --truth "$OUT/$name.truth.jsonl" \
      --out "$OUT/$name-$path" --every 150 | tail -n 1
  done
done
