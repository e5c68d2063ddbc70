#!/bin/sh
# setup.exe end to end under Wine, against the development service running
# natively on 127.0.0.1 over HTTPS with its own CA: a fresh install from the
# packed setup.exe into a folder with Chinese characters and spaces, through
# the folder browser (cancelled, then accepted), and refused where a file
# stands in the way; the installed launcher.exe logging in and starting
# Lumacast.exe with the exact command line, which then takes the master
# lock; a second release replacing the running launcher.exe (the old one set
# aside, removed at the next start) and a file that became a folder; an
# update killed while the service stalls, completed by the next start; a
# file where the staging folder should be; the command-line updater (a cut
# transfer continued, a changed file fetched as a patch), also
# with a root and a name beyond MAX_PATH; an unsigned release refused where a
# release key is set, and the signed one installed; a second start while the
# main program runs, answered by the message box.
#   setup_flow.sh HOST_BIN WIN_BIN
# HOST_BIN holds the native lumacast-devserver, lumacast-release and
# setup-pack; WIN_BIN setup.exe, Lumacast.exe and lumacast-update.exe. Runs
# under scripts/wine-xvfb.sh (a display and a Wine prefix).
set -eu
. "$(dirname "$0")/flow_lib.sh"
serve

# The headless runs never load the engine library; the payload only has to
# arrive whole as mb.dll.
printf 'engine library stand-in\n' > "$W/engine.bin"
pack "$W/engine.bin"

# --- fresh install -----------------------------------------------------------
PARENT="$W/安装 目录"
mkdir -p "$PARENT"
ROOT="$PARENT/lumacast"
status=0
LUMACAST_PASSWORD=secret run "$W/dl/setup.exe" --login alice --install-dir "$(wine_path "$PARENT")" \
  > "$W/fresh.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "fresh install ended with $status"
for f in launcher.exe Lumacast.exe mb.dll data/config.json launcher-settings.json; do
  [ -f "$ROOT/$f" ] || fail "fresh install: $f missing in the root"
done
[ -d "$ROOT/tmp" ] || fail "fresh install: no tmp folder"
cmp -s "$W/engine.bin" "$ROOT/mb.dll" || fail "fresh install: mb.dll is not the payload"
cmp -s "$WIN/setup.exe" "$ROOT/launcher.exe" || fail "fresh install: launcher.exe is not the release's setup.exe"
[ ! -f "$ROOT/Lumacast.record.json" ] || fail "a fresh install started the main program"
echo "fresh install: ok"

# --- an install folder that cannot be made ------------------------------------------
# A file stands where the root's parent folder should be: the fresh install
# says so and makes nothing.
printf 'a file\n' > "$W/taken"
status=0
LUMACAST_PASSWORD=secret run "$W/dl/setup.exe" --login alice --install-dir "$(wine_path "$W/taken")" \
  > "$W/unwritable.log" 2>&1 || status=$?
grep -q '抱歉，该文件夹无法写入文件！请更换其他的文件夹！' "$W/unwritable.log" || fail "no message for a folder that cannot be written"
[ "$(cat "$W/taken")" = "a file" ] || fail "the file in the way was changed"
echo "unwritable install folder: ok (exit $status)"

# --- the folder browser ----------------------------------------------------------
# Without --install-dir a fresh install asks with the shell's folder browser,
# which opens on C:\ ; Escape cancels (nothing is made, and without a window
# that is a failure: exit 1), Return takes C:\.
DRIVE_ROOT="$WINEPREFIX/drive_c/lumacast"
rm -rf "$DRIVE_ROOT"
choose() { # KEY LOG STATUS: starts a fresh install, answers its folder browser, expects STATUS
  LUMACAST_PASSWORD=secret run "$W/dl/setup.exe" --login alice > "$W/$2" 2>&1 &
  pid=$!
  answer 'Browse for Folder' "$1" $pid
  status=0
  wait $pid || status=$?
  [ $status -eq "$3" ] || fail "the folder browser's $1 ended setup with $status"
}
choose Escape browse-cancel.log 1
[ ! -e "$DRIVE_ROOT" ] || fail "a cancelled folder browser made $DRIVE_ROOT"
grep -q 'cancelled' "$W/browse-cancel.log" || fail "the cancel was not logged"
choose Return browse-accept.log 0
[ -f "$DRIVE_ROOT/launcher.exe" ] || fail "the folder browser's C:\\ did not give the root C:\\lumacast\\"
rm -rf "$DRIVE_ROOT"
echo "folder browser: ok"

# --- everyday start ------------------------------------------------------------
status=0
LUMACAST_PASSWORD=secret run "$ROOT/launcher.exe" --login alice > "$W/everyday.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "everyday start ended with $status"
wait_for 60 test -s "$ROOT/Lumacast.record.json" || fail "Lumacast.exe was not started"
sleep 0.5
# Written in Windows text mode: CR LF line ends.
tr -d '\r' < "$ROOT/Lumacast.record.json" > "$W/root-record.json"
line=$(sed -n 's/.*"commandLine" *: *"\(.*\)",*$/\1/p' "$W/root-record.json")
dirroot=$(wine_path "$ROOT/" | sed 's/\\/\\\\/g')
case $line in
  # The root holds a blank: its piece is quoted and its closing backslash
  # doubled (as JSON text: \" and \\).
  " --token="[0-9a-zA-Z]*" \\\"--dirRoot=$dirroot\\\\\\\" --lockSetup=lockSetupForRWHalfOffline --lockMaster=lockRWHalfOffline") ;;
  *) fail "Lumacast.exe's command line: [$line], expected the token, then the quoted --dirRoot=$dirroot and both locks" ;;
esac
# A named mutex goes with the last handle, and the launcher ends right after
# the start, so whether its locks are still there when Lumacast.exe looks
# is a race (the platform test shows they are held while it lives). What
# must hold: the main program can take its own lock once the launcher is gone.
grep -q '"masterLock" *: *"taken"' "$W/root-record.json" || fail "Lumacast.exe could not take the master lock"
grep -q '"passwordInEnvironment" *: *false' "$W/root-record.json" || fail "Lumacast.exe inherited LUMACAST_PASSWORD"
echo "everyday start: ok ($line)" | sed 's/--token=[^ ]*/--token=(hidden)/'

# --- a new release replaces the running launcher ---------------------------------
rm -f "$ROOT/Lumacast.record.json"
# Meanwhile a file of the install became a folder: the manifest is the truth.
rm "$ROOT/data/config.json"
mkdir -p "$ROOT/data/config.json/inner"
printf 'x' > "$ROOT/data/config.json/inner/file"
cp "$WIN/setup.exe" "$W/files/setup.exe"
# The same program with other bytes: a new launcher for the manifest.
printf 'release 2' >> "$W/files/setup.exe"
printf '{ "quality": "ultra" }\n' > "$W/files/data/config.json"
"$HOST/lumacast-release" "$W/files" "$W/out" > /dev/null
status=0
LUMACAST_PASSWORD=secret run "$ROOT/launcher.exe" --login alice > "$W/update.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the update ended with $status"
wait_for 60 test -s "$ROOT/Lumacast.record.json" || fail "Lumacast.exe was not started after the update"
cmp -s "$W/files/setup.exe" "$ROOT/launcher.exe" || fail "launcher.exe was not replaced"
[ -f "$ROOT/data/config.json" ] || fail "the folder in the way of data/config.json was not replaced"
grep -q ultra "$ROOT/data/config.json" || fail "data/config.json was not updated"
[ -e "$ROOT/launcher.exe.old" ] || fail "the running launcher was not set aside as launcher.exe.old"
echo "update while running: ok"

# --- killed in the middle of an update ----------------------------------------------
# A release whose new data the service never sends: the launcher is killed
# while it waits, the root keeps what it had, and the next start completes.
rm -f "$ROOT/Lumacast.record.json"
printf '{ "quality": "max" }\n' > "$W/files/data/config.json"
"$HOST/lumacast-release" "$W/files" "$W/out" > /dev/null
port=$(sed -n 's|^serving .* at https://127.0.0.1:\([0-9]*\).*|\1|p' "$W/server.log")
kill "$SERVER"
wait "$SERVER" 2>/dev/null || true
serve --port "$port" --stall 'data\config.json'
LUMACAST_PASSWORD=secret run "$ROOT/launcher.exe" --login alice > "$W/killed.log" 2>&1 &
victim=$!
wait_for_log "$W/killed.log" 60 "$victim" -F 'data%5Cconfig.json' || fail "the update never asked for the stalled file"
sleep 1
kill -9 "$victim"
wait "$victim" 2>/dev/null || true
# The Windows process outlives its starter under Wine: it is ended too, or
# it would finish the update itself once the service is back (and the next
# start would rightly refuse while it runs).
run taskkill /f /im launcher.exe > /dev/null 2>&1 || true
grep -q ultra "$ROOT/data/config.json" || fail "a killed update changed the root"
cmp -s "$W/files/setup.exe" "$ROOT/launcher.exe" || fail "a killed update changed launcher.exe"
[ ! -e "$ROOT/Lumacast.record.json" ] || fail "a killed update started the main program"
kill "$SERVER"
wait "$SERVER" 2>/dev/null || true
serve --port "$port"
status=0
LUMACAST_PASSWORD=secret run "$ROOT/launcher.exe" --login alice > "$W/after-kill.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the start after the kill ended with $status"
wait_for 60 test -s "$ROOT/Lumacast.record.json" || fail "Lumacast.exe was not started after the kill"
grep -q max "$ROOT/data/config.json" || fail "the start after the kill did not complete the update"
echo "killed update: ok"

# --- an install whose staging folder cannot be made -----------------------------------
rm -f "$ROOT/Lumacast.record.json"
rm -rf "$ROOT/tmp"
printf 'x' > "$ROOT/tmp"
status=0
LUMACAST_PASSWORD=secret run "$ROOT/launcher.exe" --login alice > "$W/tmp-taken.log" 2>&1 || status=$?
grep -q '无法写入临时文件夹！' "$W/tmp-taken.log" || fail "no message for a staging folder that cannot be made"
[ "$(cat "$ROOT/tmp")" = x ] || fail "the file in the staging folder's way was changed"
sleep 1
[ ! -e "$ROOT/Lumacast.record.json" ] || fail "the main program was started without a staging folder"
rm "$ROOT/tmp"
echo "staging folder in the way: ok (exit $status)"

# --- the command-line updater ---------------------------------------------------------
# lumacast-update.exe installs the release into a root whose name only UTF-16
# can spell in full, then finds it up to date.
port=$(sed -n 's|^serving .* at https://127.0.0.1:\([0-9]*\).*|\1|p' "$W/server.log")
UPDATE_ROOT="$W/更新 根"
for pass in installed "up to date"; do
  status=0
  run "$WIN/lumacast-update.exe" --manifest "https://127.0.0.1:$port/manifest.json" \
    --content "https://127.0.0.1:$port" --root "$(wine_path "$UPDATE_ROOT")" --ca "$ca" \
    > "$W/update.log" 2>&1 || status=$?
  [ $status -eq 0 ] || fail "lumacast-update.exe ended with $status"
  grep -q "^$pass.*更新 根" "$W/update.log" || fail "lumacast-update.exe did not say '$pass' for its root"
done
cmp -s "$W/files/data/config.json" "$UPDATE_ROOT/data/config.json" || fail "lumacast-update.exe: config.json differs"
cmp -s "$W/files/Lumacast.exe" "$UPDATE_ROOT/Lumacast.exe" || fail "lumacast-update.exe: Lumacast.exe differs"
echo "command-line updater: ok"

# --- a transfer cut part-way is continued -------------------------------------------
# The service cuts the object at 60 % once; the next attempt asks for the
# rest (Range) and appends it, and only the rest crosses the link again.
head -c 600000 /dev/urandom > "$W/files/data/big.bin"
"$HOST/lumacast-release" "$W/files" "$W/out" > /dev/null
kill "$SERVER"
wait "$SERVER" 2>/dev/null || true
serve --port "$port" --cut-once '360000:data\big.bin'
status=0
run "$WIN/lumacast-update.exe" --manifest "https://127.0.0.1:$port/manifest.json" \
  --content "https://127.0.0.1:$port" --root "$(wine_path "$W/resumed")" --ca "$ca" --retry-backoff-ms 1 \
  --verbose > "$W/resumed.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "lumacast-update.exe after a cut ended with $status"
grep -q 'continuing data\\big.bin at byte 3' "$W/resumed.log" || fail "the cut transfer was not continued"
cmp -s "$W/files/data/big.bin" "$W/resumed/data/big.bin" || fail "the continued big.bin differs"
[ -z "$(ls -A "$W/resumed/tmp")" ] || fail "the staging folder was not tidied after a continued transfer"
echo "continued download: ok"

# --- a changed file travels as a patch ----------------------------------------------
# The next release changes 6 KB of big.bin: the root that holds the last one
# fetches the patch, applies it to its copy and gets the new file exactly.
dd if=/dev/urandom of="$W/files/data/big.bin" bs=1000 seek=200 count=6 conv=notrunc 2>/dev/null
"$HOST/lumacast-release" "$W/files" "$W/out" > /dev/null
status=0
run "$WIN/lumacast-update.exe" --manifest "https://127.0.0.1:$port/manifest.json" \
  --content "https://127.0.0.1:$port" --root "$(wine_path "$W/resumed")" --ca "$ca" --retry-backoff-ms 1 \
  --verbose > "$W/delta.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "lumacast-update.exe with a patch ended with $status"
grep -q 'done: data\\big.bin (patched)' "$W/delta.log" ||
  fail "big.bin was not patched: $(grep -e patch -e big.bin "$W/delta.log" | tail -20)"
! grep -q 'was not used' "$W/delta.log" || fail "a patch was not used: $(grep 'was not used' "$W/delta.log")"
cmp -s "$W/files/data/big.bin" "$W/resumed/data/big.bin" || fail "the patched big.bin differs"
[ -z "$(ls -A "$W/resumed/tmp")" ] || fail "the staging folder was not tidied after a patch"
rm "$W/files/data/big.bin"
"$HOST/lumacast-release" "$W/files" "$W/out" > /dev/null
kill "$SERVER"
wait "$SERVER" 2>/dev/null || true
serve --port "$port"
echo "delta update: ok"

# --- long paths ----------------------------------------------------------------------
# A root of 300 characters as Windows spells it and a name part of 200: the
# updater installs, tidies its staging folder and ends (no spinning in the
# clean-up, no lock kept), and the next run finds the root up to date.
part=$(printf '%0200d' 0 | tr 0 n)
printf 'a long name\n' > "$W/files/data/$part.txt"
"$HOST/lumacast-release" "$W/files" "$W/out" > /dev/null
LONG_ROOT="$W/long"
left=$((300 - 2 - ${#LONG_ROOT}))  # "Z:" and the path
while [ $left -gt 51 ]; do LONG_ROOT="$LONG_ROOT/$(printf '%050d' 0 | tr 0 d)"; left=$((left - 51)); done
LONG_ROOT="$LONG_ROOT/$(printf "%0$((left - 1))d" 0 | tr 0 e)"
[ "$(wine_path "$LONG_ROOT" | wc -m)" -eq 300 ] || fail "the long root is $(wine_path "$LONG_ROOT" | wc -m) characters"
for pass in installed "up to date"; do
  status=0
  timeout 300 "$SCRIPTS/wine-run.sh" "$WIN/lumacast-update.exe" --manifest "https://127.0.0.1:$port/manifest.json" \
    --content "https://127.0.0.1:$port" --root "$(wine_path "$LONG_ROOT")" --ca "$ca" \
    > "$W/long.log" 2>&1 || status=$?
  [ $status -eq 0 ] || fail "lumacast-update.exe with a long root ended with $status (124: it hung)"
  grep -q "^$pass" "$W/long.log" || fail "lumacast-update.exe with a long root did not say '$pass'"
done
cmp -s "$W/files/data/$part.txt" "$LONG_ROOT/data/$part.txt" || fail "the long name was not installed"
[ -z "$(ls -A "$LONG_ROOT/tmp")" ] || fail "the staging folder of the long root was not tidied"
echo "long paths: ok"
# --- signed releases ------------------------------------------------------------------
# With a release key set (on the command line, or in the settings as a file
# beside them) an unsigned release is refused as a manifest that cannot be
# loaded, and nothing in the root changes; once signed it installs and the
# root records its release number.
rm -f "$ROOT/Lumacast.record.json"
openssl genpkey -algorithm ed25519 -out "$W/release-key.pem" 2> /dev/null
openssl pkey -in "$W/release-key.pem" -pubout -out "$ROOT/release-key.pem"
printf '{ "quality": "signed" }\n' > "$W/files/data/config.json"
"$HOST/lumacast-release" "$W/files" "$W/out" > /dev/null
status=0
LUMACAST_PASSWORD=secret run "$ROOT/launcher.exe" --login alice --release-key "$(wine_path "$ROOT/release-key.pem")" \
  > "$W/unsigned.log" 2>&1 || status=$?
[ $status -eq 1 ] || fail "an unsigned release with a key given ended with $status"
grep -q '获取版本信息失败！' "$W/unsigned.log" || fail "no message for an unsigned release"
grep -q 'release check failed: no signed statement at ' "$W/unsigned.log" || fail "the refused check was not logged"
grep -q max "$ROOT/data/config.json" || fail "an unsigned release changed the root"
[ ! -e "$ROOT/installed-release" ] || fail "an unsigned release was recorded"
status=0
run "$WIN/lumacast-update.exe" --manifest "https://127.0.0.1:$port/manifest.json" --content "https://127.0.0.1:$port" \
  --root "$(wine_path "$UPDATE_ROOT")" --ca "$ca" --release-key "$(wine_path "$ROOT/release-key.pem")" \
  > "$W/update-unsigned.log" 2>&1 || status=$?
[ $status -eq 1 ] || fail "lumacast-update.exe took an unsigned release (exit $status)"
grep -q max "$UPDATE_ROOT/data/config.json" || fail "lumacast-update.exe changed its root for an unsigned release"
cp "$ROOT/launcher-settings.json" "$W/settings-unkeyed.json"
sed 's|^{|{ "releaseKeys" : [ "release-key.pem" ],|' "$W/settings-unkeyed.json" > "$ROOT/launcher-settings.json"
status=0
LUMACAST_PASSWORD=secret run "$ROOT/launcher.exe" --login alice > "$W/unsigned-settings.log" 2>&1 || status=$?
[ $status -eq 1 ] || fail "an unsigned release with the settings' key ended with $status"
grep -q '获取版本信息失败！' "$W/unsigned-settings.log" || fail "no message for an unsigned release (settings' key)"
grep -q max "$ROOT/data/config.json" || fail "an unsigned release changed the root (settings' key)"
"$HOST/lumacast-release" "$W/files" "$W/out" --sign-key "$W/release-key.pem" > /dev/null
status=0
LUMACAST_PASSWORD=secret run "$ROOT/launcher.exe" --login alice > "$W/signed.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "a signed release ended with $status"
grep -q signed "$ROOT/data/config.json" || fail "the signed release was not installed"
[ "$(cat "$ROOT/installed-release")" = 1 ] || fail "the signed release's number was not recorded"
wait_for 60 test -s "$ROOT/Lumacast.record.json" || fail "Lumacast.exe was not started after the signed update"
echo "signed releases: ok"

# --- a second start while the main program runs ------------------------------------
rm -f "$ROOT/Lumacast.record.json"
LUMACAST_STANDIN_HOLD_MS=60000 LUMACAST_PASSWORD=secret run "$ROOT/launcher.exe" --login alice \
  > "$W/hold.log" 2>&1 || true
wait_for 60 test -s "$ROOT/Lumacast.record.json" || fail "Lumacast.exe was not started to be held"
[ ! -e "$ROOT/launcher.exe.old" ] || fail "launcher.exe.old was not removed at the next start"
run "$ROOT/launcher.exe" > "$W/second.log" 2>&1 &
SECOND=$!
answer '^错误$' Return $SECOND
status=0
wait "$SECOND" || status=$?
[ $status -eq 0 ] || fail "the second start ended with $status"
grep -q 'Lumacast正在运行中。' "$W/second.log" || fail "the second start did not say the main program runs"
echo "second start: ok"
echo "setup_flow: all passed"
