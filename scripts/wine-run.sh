#!/bin/sh
# Runs a Windows program under Wine, quietly and without the Mono/Gecko
# installers; CMake uses it as the emulator of the Windows build.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-lumacast}"
export WINEARCH=win64
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1 || true
fi
exec wine "$@"
