#!/bin/sh
# Runs a Windows program under Wine, quietly and without the Mono/Gecko
# installers; CMake uses it as the emulator of the Windows build. WINEPREFIX
# defaults to build/wineprefix of this tree, as in scripts/wine-xvfb.sh.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wineprefix}"
export WINEARCH=win64
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1 || true
fi
exec wine "$@"
