# shellcheck shell=sh
# Shared by the scripts, which source it: the builds they configure and a
# bounded wait for a line in a log. The build functions need ROOT, the tree's
# root folder. Sourced, so every name it sets starts with lib_ or names a
# function.

# cmake_build DIR [-DNAME=VALUE...] [TARGET...]: configures this tree into
# DIR with Ninja (quietly) and builds the named targets, all when none are
# named, on JOBS cores (default: all).
cmake_build() {
  lib_dir=$1; shift
  lib_targets=""
  for lib_arg; do
    shift
    case $lib_arg in
      -D*) set -- "$@" "$lib_arg" ;;
      *) lib_targets="$lib_targets $lib_arg" ;;
    esac
  done
  cmake -S "$ROOT" -B "$lib_dir" -G Ninja "$@" >/dev/null
  # shellcheck disable=SC2086 # target names hold no spaces, and none means all
  cmake --build "$lib_dir" -j "${JOBS:-$(nproc)}" ${lib_targets:+--target $lib_targets}
}

# windows_build DIR [-DNAME=VALUE...] [TARGET...]: the same for the Windows
# build (MinGW, Release), whose programs run under Wine, with the launcher's
# libraries from scripts/windows-deps.sh (built once, then cached).
windows_build() {
  lib_dir=$1; shift
  lib_deps=$("$ROOT/scripts/windows-deps.sh")
  cmake_build "$lib_dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" -DLUMACAST_WINDOWS_DEPS="$lib_deps" "$@"
}

# release_build DIR [-DNAME=VALUE...] [TARGET...]: the same for the native
# release build, without the tests.
release_build() {
  lib_dir=$1; shift
  cmake_build "$lib_dir" -DCMAKE_BUILD_TYPE=Release -DLUMACAST_TESTS=OFF "$@"
}

# wait_for_log FILE SECONDS PID GREP_ARGS...: waits until `grep GREP_ARGS`
# finds a line in FILE. Fails after SECONDS, or at once when the process PID
# (if not empty) that should write the line has ended.
wait_for_log() {
  lib_file=$1 lib_ticks=$(($2 * 10)) lib_pid=$3
  shift 3
  until grep -q "$@" "$lib_file" 2>/dev/null; do
    if [ -n "$lib_pid" ] && ! kill -0 "$lib_pid" 2>/dev/null; then return 1; fi
    [ "$lib_ticks" -gt 0 ] || return 1
    lib_ticks=$((lib_ticks - 1))
    sleep 0.1
  done
}

# wine_path PATH: the Windows form of a Linux path as a program under Wine
# sees it (drive Z: is the Linux root).
wine_path() {
  printf 'Z:%s' "$1" | tr / '\\'
}
