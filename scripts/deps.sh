#!/bin/sh
# Installs the Debian 12 packages the builds, tests, demo and benchmarks use,
# nothing else; apt-get runs only when one is missing.
set -eu

PACKAGES=""
need() { PACKAGES="$PACKAGES $*"; }
need cmake ninja-build          # the build; the scripts generate for Ninja
need make                       # the plain recipe (cmake -B build) generates Makefiles
need gcc g++                    # the native build, its sanitizers, nm for the export check
need pkg-config                 # finds cpp-httplib for the development service
need googletest                 # GoogleTest's sources, built for the Windows tests
need libgtest-dev               # GoogleTest for the native tests
need libbenchmark-dev           # Google Benchmark for the native benchmarks
need libcurl4-openssl-dev libssl-dev libjsoncpp-dev  # the launcher core and its tools
need libzstd-dev                # delta updates: patches made and applied with libzstd
need libcpp-httplib-dev         # the development service's HTTPS server
need nginx                      # the parallel download benchmark's static HTTPS server on loopback
need gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix  # the Windows x64 build
                                # (posix threads: std::mutex, GoogleTest), objdump
need wine                       # the wine, wineboot and wineserver commands
need wine64                     # the 64-bit Wine that runs our x64 programs
need xvfb xauth                 # xvfb-run: a private display for Direct3D under Wine
need x11-apps imagemagick       # the Outpane tests' screenshots: xwd, then convert
need clang libclang-rt-dev      # the fuzz build: libFuzzer and clang's sanitizers
need libcairo2-dev              # qxm-replay draws its pictures of solved frames (PNG)
need libgif-dev                 # and writes a replay as an animated GIF (--gif)
need libwebkitgtk-6.0-dev       # the launcher's browser engine library (WebKitGTK 6, GTK 4)
need glib-networking bubblewrap # its HTTPS (TLS for libsoup) and its web process's sandbox
need xdotool                    # the page tests type and click as a person would
need fonts-wqy-microhei         # the pages' Chinese text on a machine without CJK fonts

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "installing:$missing"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
fi
