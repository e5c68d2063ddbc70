#!/bin/sh
# Runs a command under Wine on a private Xvfb display, then stops the Wine
# server of its prefix; the command's exit status is kept.
#   scripts/wine-xvfb.sh COMMAND [ARGS...]
# A Windows program (*.exe) runs through scripts/wine-run.sh; anything else
# (ctest, a shell) runs as it is and finds the Wine settings in its
# environment. WINEPREFIX defaults to build/wineprefix of this tree.
set -eu
if [ $# -eq 0 ]; then
  echo "usage: scripts/wine-xvfb.sh COMMAND [ARGS...]" >&2
  exit 2
fi
scripts=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="${WINEPREFIX:-$(dirname "$scripts")/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
case $1 in
  *.exe | *.EXE) set -- "$scripts/wine-run.sh" "$@" ;;
esac
# Interrupted, the server goes too; it would otherwise linger with the
# command's Windows processes.
trap 'wineserver -k 2>/dev/null; exit 130' INT TERM
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c \
  'status=0; "$@" || status=$?; wineserver -k 2>/dev/null; exit $status' wine-xvfb "$@"
