#!/bin/sh
# Builds and runs every test: native unit and end-to-end tests with ASan and
# UBSan, the Windows build under Wine on a private Xvfb display, a short run
# of every fuzz target, and one quick pass over every benchmark. Warnings are
# errors in every one of these builds.
#   scripts/test.sh                 all stages
#   scripts/test.sh native windows  only the named stages (native windows fuzz bench)
# BUILD_PREFIX (default build/) names the build folders: build/asan, build/win,
# build/fuzz, build/release; BUILD_PREFIX=build/mine- gives build/mine-asan...
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
STAGES=${*:-native windows fuzz bench}
B=${BUILD_PREFIX:-build/}
. "$ROOT/scripts/lib.sh"

"$ROOT/scripts/deps.sh"

for stage in $STAGES; do
  echo "=== $stage ==="
  case $stage in
    native)
      cmake_build "${B}asan" -DLUMACAST_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAST_SANITIZE=ON
      ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "${B}asan" --output-on-failure -j "$JOBS" -LE fuzz
      ;;
    windows)
      # setup.exe's flow runs against the native development service.
      release_build "${B}host" -DLUMACAST_WERROR=ON lumacast-devserver lumacast-release setup-pack
      windows_build "${B}win" -DLUMACAST_WERROR=ON -DLUMACAST_HOST_TOOLS="$(cd "${B}host/bin" && pwd)"
      "$ROOT/scripts/wine-xvfb.sh" ctest --test-dir "${B}win" --output-on-failure -j 2
      ;;
    fuzz)
      cmake_build "${B}fuzz" -DLUMACAST_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAST_FUZZ=ON \
        -DLUMACAST_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
      ctest --test-dir "${B}fuzz" --output-on-failure -L fuzz
      ;;
    bench)
      release_build "${B}release" -DLUMACAST_WERROR=ON -DLUMACAST_BENCHMARKS=ON
      for b in "${B}release"/bin/bench_*; do
        [ -x "$b" ] || continue
        echo "--- $b (smoke run)"
        LUMACAST_BENCH_SMOKE=1 "$b" --benchmark_min_time=0.01 >/dev/null
      done
      ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "all tests passed"
