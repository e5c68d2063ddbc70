#!/bin/sh
# Builds OpenSSL, libcurl, jsoncpp and libzstd for Windows x64 as static libraries,
# from Debian's own source packages (apt checks their signatures), with the
# MinGW-w64 compilers; nothing prebuilt comes from anywhere else. The result
# is cached outside the tree, keyed by the source versions, so a second run
# takes seconds. Prints the prefix (include/, lib/) on its last line.
#   scripts/windows-deps.sh
# LUMACAST_WINDOWS_DEPS_CACHE names the cache folder (default
# ${XDG_CACHE_HOME:-~/.cache}/lumacast-windows-deps).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${LUMACAST_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumacast-windows-deps}
JOBS=${JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

say() { echo "windows-deps: $*" >&2; }

# source package, the binary package whose version this machine has
LIBS="openssl:libssl-dev curl:libcurl4-openssl-dev libjsoncpp:libjsoncpp-dev libzstd:libzstd-dev"

mkdir -p "$CACHE/resolved"
# Two runs at once (two builds, two CI jobs) would build into each other.
exec 9>"$CACHE/.lock"
flock 9

# The version of a source package to build: the one this machine's binary
# package came from, remembered once a fetch has settled it.
resolved() { # srcpkg binpkg
  installed=$(dpkg-query -W -f='${source:Version}' "$2" 2>/dev/null || true)
  [ -n "$installed" ] || { say "$2 is not installed (scripts/deps.sh installs it)"; exit 1; }
  f="$CACHE/resolved/$1_$installed"
  if [ -s "$f" ]; then cat "$f"; else echo "?$installed"; fi
}

# The cache key: each library with the version `$1 SRCPKG BINPKG` names.
key_of() {
  lib_key=""
  for pair in $LIBS; do
    lib_version=$("$1" "${pair%%:*}" "${pair#*:}")
    lib_key="$lib_key+${pair%%:*}-$lib_version"
  done
  echo "${lib_key#+}"
}

key=$(key_of resolved)
case $key in
  *'?'*) ;;
  *) if [ -f "$CACHE/$key/.complete" ]; then echo "$CACHE/$key"; exit 0; fi ;;
esac

# --- tools and the source index -------------------------------------------
PACKAGES="dpkg-dev autoconf automake libtool make perl libz-mingw-w64-dev
gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix cmake ninja-build"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if ! apt-cache showsrc openssl 2>/dev/null | grep -q '^Version:'; then
  # deb-src entries for the suites and components the machine's binary
  # entries name, so the sources match what the machine runs.
  list=/etc/apt/sources.list.d/lumacast-deb-src.sources
  say "adding source entries in $list"
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$list" ] || continue
    grep -q '^URIs:.*debian' "$f" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >>"$tmp"
    echo >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | grep debian | while read -r _ rest; do
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' \
        "$(echo "$rest" | awk '{print $1}')" "$(echo "$rest" | awk '{print $2}')" \
        "$(echo "$rest" | cut -d' ' -f3-)" >>"$tmp"
    done
  fi
  [ -s "$tmp" ] || { say "no Debian entries in /etc/apt to derive source entries from"; exit 1; }
  $SUDO install -m 644 "$tmp" "$list"
  rm -f "$tmp"
  $SUDO apt-get update -q >&2
elif [ -n "$missing" ]; then
  $SUDO apt-get update -q >&2
fi
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing >&2
fi

WORK=$(mktemp -d "$CACHE/work.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

# Fetches and unpacks a source package: the installed version when the
# archive still has it, else the newest the archive really serves (security
# updates can be listed before their files reach the mirror).
fetch() { # srcpkg binpkg -> prints the version fetched
  installed=$(dpkg-query -W -f='${source:Version}' "$2")
  versions=$(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u | sort -r -V)
  for v in $installed $versions; do
    echo "$versions" | grep -qxF "$v" || continue
    rm -rf "$WORK/$1" && mkdir -p "$WORK/$1"
    if (cd "$WORK/$1" && apt-get source -q "$1=$v" >&2 2>"$WORK/$1.err"); then
      echo "$v" >"$CACHE/resolved/$1_$installed"
      echo "$v"
      return 0
    fi
    say "$1 $v: $(tail -1 "$WORK/$1.err")"
  done
  say "no version of $1 could be fetched"
  return 1
}

key=$(key_of fetch)
if [ -f "$CACHE/$key/.complete" ]; then echo "$CACHE/$key"; exit 0; fi
say "building $key (about 7 minutes on 2 cores)"
PREFIX="$WORK/prefix"
mkdir -p "$PREFIX"

# --- OpenSSL: its own mingw64 target, libraries only -------------------------
(
  cd "$WORK"/openssl/openssl-*/
  ./Configure mingw64 no-shared no-tests --cross-compile-prefix=$HOST- \
    --prefix="$PREFIX" --libdir=lib --openssldir=/nonexistent >&2
  make -j "$JOBS" build_libs >"$WORK/openssl.log" 2>&1 || { tail -40 "$WORK/openssl.log" >&2; exit 1; }
  make install_dev >>"$WORK/openssl.log" 2>&1 || { tail -40 "$WORK/openssl.log" >&2; exit 1; }
)

# --- curl: OpenSSL and zlib, the library only --------------------------------
(
  cd "$WORK"/curl/curl-*/
  # Debian applies its GnuTLS and NSS flavour patches last and its own rules
  # take them off again for the OpenSSL build; so do we.
  for p in 99_nss.patch 90_gnutls.patch; do
    if [ -f "debian/patches/$p" ]; then patch -R -p1 -s <"debian/patches/$p"; fi
  done
  autoreconf -fi >"$WORK/curl.log" 2>&1 || { tail -40 "$WORK/curl.log" >&2; exit 1; }
  # A static OpenSSL needs the system's crypto and socket libraries.
  ./configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static \
    --with-openssl="$PREFIX" --with-zlib=/usr/$HOST --without-libpsl --without-brotli \
    --without-zstd --without-libidn2 --without-nghttp2 --without-librtmp --without-libssh2 \
    --without-libssh --without-ca-bundle --without-ca-path --disable-ldap --disable-ldaps \
    --disable-manual --disable-dependency-tracking \
    LIBS="-lcrypt32 -lws2_32 -lbcrypt" >>"$WORK/curl.log" 2>&1 || { tail -40 "$WORK/curl.log" >&2; exit 1; }
  { make -C lib -j "$JOBS" && make -C lib install && make -C include install; } >>"$WORK/curl.log" 2>&1 ||
    { tail -40 "$WORK/curl.log" >&2; exit 1; }
)

# --- jsoncpp: CMake with our toolchain ---------------------------------------
(
  src=$(echo "$WORK"/libjsoncpp/libjsoncpp-*/)
  cmake -S "$src" -B "$WORK/jsoncpp-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_TESTS=OFF \
    -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF \
    -DJSONCPP_WITH_CMAKE_PACKAGE=OFF >"$WORK/jsoncpp.log" 2>&1 &&
    cmake --build "$WORK/jsoncpp-build" -j "$JOBS" >>"$WORK/jsoncpp.log" 2>&1 &&
    cmake --install "$WORK/jsoncpp-build" >>"$WORK/jsoncpp.log" 2>&1 ||
    { tail -40 "$WORK/jsoncpp.log" >&2; exit 1; }
)

# --- libzstd: the library's own makefile, static, without the legacy formats --
(
  cd "$WORK"/libzstd/libzstd-*/
  make -C lib -j "$JOBS" libzstd.a CC=$HOST-gcc AR=$HOST-ar ZSTD_LEGACY_SUPPORT=0 \
    ZSTD_MULTITHREAD_SUPPORT=0 >"$WORK/zstd.log" 2>&1 || { tail -40 "$WORK/zstd.log" >&2; exit 1; }
  mkdir -p "$PREFIX/include" "$PREFIX/lib"
  cp lib/zstd.h lib/zstd_errors.h "$PREFIX/include/"
  cp lib/libzstd.a "$PREFIX/lib/"
)

for lib in libssl.a libcrypto.a libcurl.a libjsoncpp.a libzstd.a; do
  [ -f "$PREFIX/lib/$lib" ] || { say "the build left no $lib"; exit 1; }
done
echo "$key" >"$PREFIX/SOURCES"
touch "$PREFIX/.complete"
# Whole or not at all: the prefix appears under its key in one rename.
rm -rf "${CACHE:?}/$key"
mv "$PREFIX" "$CACHE/$key"
say "built $CACHE/$key"
echo "$CACHE/$key"
