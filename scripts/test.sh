#!/bin/sh
# Builds and runs every test: native unit and end-to-end tests with ASan and
# UBSan, the Windows build under Wine on a private Xvfb display, a short run
# of every fuzz target, and one quick pass over every benchmark.
#   scripts/test.sh                 all stages
#   scripts/test.sh native windows  only the named stages (native windows fuzz bench)
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
STAGES=${*:-native windows fuzz bench}

"$ROOT/scripts/deps.sh"

configure() { # dir, cmake args...
  dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

for stage in $STAGES; do
  echo "=== $stage ==="
  case $stage in
    native)
      configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAST_SANITIZE=ON
      cmake --build build/asan -j "$JOBS"
      ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build/asan --output-on-failure -j "$JOBS" -LE fuzz
      ;;
    windows)
      configure build/win -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake"
      cmake --build build/win -j "$JOBS"
      export WINEPREFIX="$ROOT/build/wineprefix"
      xvfb-run -a -s "-screen 0 1280x1024x24" sh -c \
        'status=0; ctest --test-dir build/win --output-on-failure -j 2 || status=$?; wineserver -k 2>/dev/null; exit $status'
      ;;
    fuzz)
      configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAST_FUZZ=ON \
        -DLUMACAST_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
      cmake --build build/fuzz -j "$JOBS"
      ctest --test-dir build/fuzz --output-on-failure -L fuzz
      ;;
    bench)
      configure build/release -DCMAKE_BUILD_TYPE=Release -DLUMACAST_BENCHMARKS=ON -DLUMACAST_TESTS=OFF
      cmake --build build/release -j "$JOBS"
      for b in build/release/bin/bench_*; do
        [ -x "$b" ] || continue
        echo "--- $b (smoke run)"
        "$b" --benchmark_min_time=0.01 >/dev/null
      done
      ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "all tests passed"
