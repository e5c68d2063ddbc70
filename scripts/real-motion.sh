#!/bin/sh
# QXM on real human motion: fetches Debian's assimp-testmodels (BVH captures:
# two of the CMU motion-capture database in the cgspeed conversion, and a
# boxing capture) into a cache outside the tree, imports each at about 30
# frames a second with its true positions, and replays it through AddFrame
# and AddFrameRaw, in the default and the low-latency motion mode, without
# and with a detector's noise, printing the position error against the
# truth, the lag, the jitter and the frames to settle, and the wrists' own
# lag, jitter and largest step; then plots a wrist's height over ten seconds
# of boxing ($OUT/boxing-wrist.png). Nothing of the package is kept in the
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
# A detector's frame-to-frame noise, seeded: about 1 cm on body points, a few
# mm on hand points (the captures have no hands in view).
NOISE="--noise 0.01 --hand-noise 0.003 --seed 1"
# name: file in the package; step: frames taken (120 and 100 per second).
for capture in 01_01:4 01_03:4 Boxing_Toes:3; do
  name=${capture%%:*}
  step=${capture##*:}
  "$BIN/qxm-replay" --import-bvh "$MODELS/$name.bvh" "$OUT/$name.jsonl" --step "$step"
  for path in AddFrame AddFrameRaw; do
    raw=""
    [ "$path" = AddFrame ] || raw=--raw
    for noise in none 1cm; do
      noisy=""
      [ "$noise" = none ] || noisy=$NOISE
      for mode in default low-latency; do
        ll=""
        [ "$mode" = default ] || ll=--low-latency
        printf '%s %s, noise %s, %s: ' "$name" "$path" "$noise" "$mode"
        # shellcheck disable=SC2086 # raw, ll and noisy are flags or nothing
        "$BIN/qxm-replay" "$OUT/$name.jsonl" $raw $ll $noisy --truth "$OUT/$name.truth.jsonl" \
          --out "$OUT/$name-$path-$noise-$mode" --every 150 | tail -n 1
      done
    done
  done
done
# Wrist A's height over ten seconds of boxing: truth, default, low-latency.
# shellcheck disable=SC2086
"$BIN/qxm-replay" "$OUT/Boxing_Toes.jsonl" --low-latency $NOISE --truth "$OUT/Boxing_Toes.truth.jsonl" \
  --out "$OUT/Boxing_Toes-plot" --every 100000 --wrist-plot "$OUT/boxing-wrist.png" --plot-from 5 | head -n 2
