# The harness of the Windows launcher's end-to-end scripts under Wine, sourced
# by them with their arguments HOST_BIN WIN_BIN: a scratch folder, the
# development service serving a release natively on 127.0.0.1 over HTTPS
# with its own CA, and waits bounded in time.
HOST=$1 WIN=$2
SCRIPTS=$(cd "$(dirname "$0")/../../scripts" && pwd)
. "$SCRIPTS/lib.sh"
# Wine turns the arguments into UTF-16 with the locale's code set.
export LC_ALL=C.UTF-8
W=$(mktemp -d "${TMPDIR:-/tmp}/lumacast-flow.XXXXXX")
SERVER=""
cleanup() {
  [ -z "$SERVER" ] || kill "$SERVER" 2>/dev/null || true
  # A Wine prefix of the script's own goes with its server.
  case ${WINEPREFIX:-} in "$W"/*) wineserver -k 2>/dev/null || true ;; esac
  rm -rf "$W"
}
trap cleanup EXIT INT TERM

fail() {
  echo "$(basename "$0" .sh): $*" >&2
  for log in "$W"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $log" >&2
    tail -25 "$log" >&2
  done
  exit 1
}
run() { "$SCRIPTS/wine-run.sh" "$@"; }
# wait_for SECONDS COMMAND...: until COMMAND succeeds.
wait_for() {
  limit=$(($1 * 10)); shift
  n=0
  until "$@"; do
    n=$((n + 1))
    [ $n -lt "$limit" ] || return 1
    sleep 0.1
  done
}

# answer NAME KEY PID: presses KEY in the window titled NAME (an extended
# regular expression) until the program PID has ended; a key sent before the
# dialog takes input is lost on a busy machine, so it is sent again.
answer() {
  wait_for 60 sh -c "xdotool search --name '$1' >/dev/null 2>&1" || fail "no window '$1'"
  for try in 1 2 3 4 5 6; do
    sleep 1
    window=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -z "$window" ] || xdotool key --window "$window" "$2" 2>/dev/null || true
    if wait_for 10 sh -c "! kill -0 $3 2>/dev/null"; then return 0; fi
    echo "  ($2 to '$1' not taken on try $try; again)"
  done
  fail "'$1' never took $2"
}

# --- a release and the service ----------------------------------------------
# The release: setup.exe, the main-program stand-in and one data file; the
# account alice with the password "secret".
mkdir -p "$W/files/data" "$W/dl" "$W/ca"
cp "$WIN/setup.exe" "$W/files/setup.exe"
cp "$WIN/Lumacast.exe" "$W/files/Lumacast.exe"
printf '{ "quality": "high" }\n' > "$W/files/data/config.json"
"$HOST/lumacast-release" "$W/files" "$W/out" > /dev/null
printf 'secret\n' | "$HOST/lumacast-devserver" --accounts "$W/accounts.txt" --add-account alice > /dev/null
# serve [SWITCH...]: (re)starts the service with the given fault switches.
serve() {
  "$HOST/lumacast-devserver" --state-dir "$W/ca" --accounts "$W/accounts.txt" --passport-key "$W/ca/passport.pem" \
    --launcher-settings "$W/settings.json" "$@" "$W/out" > "$W/server.log" 2>&1 &
  SERVER=$!
  wait_for 60 grep -qs '^serving' "$W/server.log" || fail "the service did not start"
}
# pack ENGINE: the packed setup.exe in $W/dl with ENGINE as its engine
# payload, beside settings that name the CA as Windows sees it (forward
# slashes work there).
ca="Z:$W/ca/ca.pem"
pack() {
  "$HOST/setup-pack" "$WIN/setup.exe" "$W/dl/setup.exe" --engine "$1" > /dev/null
  sed "s|\"caBundle\" *: *\"[^\"]*\"|\"caBundle\" : \"$ca\"|" "$W/settings.json" > "$W/dl/launcher-settings.json"
  grep -q 'Z:' "$W/dl/launcher-settings.json" || fail "no caBundle in the service's settings"
}
