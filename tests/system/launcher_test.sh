#!/usr/bin/env bash
# board/run starts the peripherals and the system, plays a scenario, closes the recorder
# with 202 and reports where everything is; switching the board off ends the run.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp launcher
has() { grep -qF -- "$2" "$1" || { echo "--- $1:" >&2; cat "$1" >&2; fail "$1 lacks '$2'"; }; }

cat > "$tmp/drive.scn" <<'SCN'
at 0s speed 50
at 0s impact 2.5g
at 0s ignition off
at 1s manual-event
SCN

# A short run: peripherals up, scenario played, the UI's handshake and 202 sent.
"$src/board/run" --root "$tmp/root" --scenario "$tmp/drive.scn" --seconds 2 >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" >&2; fail "board/run failed"; }
r=$tmp/root
for what in "board root: $r" "recordings:   $r/mnt/SD0/" "commands log: $r/run/commands.log" \
            "logs:         $r/run/dravix.log $r/run/boardd.log $r/run/uipeer.log" \
            "played audio: $r/run/*.wav" "snapshots:"; do
  has "$tmp/out" "$what"
done
has "$r/run/boardd.log" "boardd: started"
has "$r/run/boardd.log" "gsensor: impact 2.50g on x"
has "$r/run/boardd.log" "micom: ignition off"
has "$r/run/boardd.log" "boardd: ended (stopped)"
has "$r/run/board.state" "ignition=0"
has "$r/run/uipeer.log" "sent 2003 83"
has "$r/run/uipeer.log" "sent 2000 0 (settings complete)"
has "$r/run/uipeer.log" "sent 202 0 (close)"
[ ! -e "$r/dev/ttyTCC2" ] || fail "the ports outlive boardd"

# The same root again (the card is kept); a power-off frame from the board's side ends it.
touch "$r/mnt/SD0/kept"
rm -rf "$r/run"
"$src/board/run" --root "$r" --seconds 30 >"$tmp/out2" 2>&1 &
run=$!
for _ in $(seq 100); do [ -e "$r/dev/ttyTCC2" ] && break; sleep 0.05; done
[ -e "$r/dev/ttyTCC2" ] || fail "no microcontroller port"
printf '\x32\x03\x00\x35' > "$r/dev/ttyTCC2"
wait "$run" || fail "board/run failed after power-off"
run=""
has "$tmp/out2" "run ended:    board switched off; dravix exited (status 0)"
has "$r/run/boardd.log" "micom: power-off (32 03 00 35)"
[ -e "$r/mnt/SD0/kept" ] || fail "the card was not kept"

# The recorder's power cut: the run notices and says how the recorder ended.
rm -rf "$r/run"
"$src/board/run" --root "$r" --seconds 30 >"$tmp/out3" 2>&1 &
run=$!
waiting_cfg() {
  [ -s "$r/run/dravix.pid" ] && grep -qF "Running SystemWaitingCfgComplete" "$r/run/dravix.log" 2>/dev/null
}
wait_until 30 waiting_cfg || true
kill -9 "$(cat "$r/run/dravix.pid")"
wait "$run" || fail "board/run failed after the recorder's end"
run=""
has "$tmp/out3" "run ended:    system ended by itself; dravix exited (status 137)"

# Ctrl-C in a terminal (SIGINT to the whole process group): the recorder closes its file, the
# launcher prints what happened and its summary, and succeeds. (A job started with & has
# SIGINT ignored, which a shell cannot undo: env gives the launcher a terminal's default.)
rm -rf "$r/run"
setsid env --default-signal=INT "$src/board/run" --root "$r" >"$tmp/out4" 2>&1 &
run=$!
pictures() {  # the recording holds a few
  grep -qF "recording opened: normal/" "$tmp/out4" &&
    [ -n "$(find "$r/mnt/SD0/normal" -name '*.avi' -size +200k 2>/dev/null)" ]
}
wait_until 60 pictures || true
has "$tmp/out4" "board/run --view shows the screen; press Ctrl-C to stop"
has "$tmp/out4" "recording opened: normal/"
kill -INT -- "-$run"
wait "$run" || { cat "$tmp/out4" >&2; fail "board/run failed after Ctrl-C"; }
run=""
has "$tmp/out4" "recording closed: normal/"
has "$tmp/out4" "run ended:    interrupted; dravix exited (status 0)"
has "$tmp/out4" "recordings:   $r/mnt/SD0/"
[ "$(head -n 1 "$tmp/out4")" = "board/run --view shows the screen; press Ctrl-C to stop" ] ||
  fail "the first line does not say how to see the screen and stop"

# A recorder that writes a sanitizer report, or one that does not close, fails the run with
# the report's first line or the reason (a stand-in recorder in a build of its own).
fake=$tmp/build
mkdir -p "$fake/recorder" "$fake/board"
for p in boardd uipeer alsa-lib; do ln -s "${ZR_BUILD_DIR:-$src/build}/board/$p" "$fake/board/$p"; done
printf '#!/bin/sh\necho "==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x6"\necho "    #0 0x1 in main"\nexit 1\n' \
  >"$fake/recorder/dravix"
chmod +x "$fake/recorder/dravix"
rc=0
ZR_BUILD_DIR=$fake "$src/board/run" --root "$tmp/fake1" --seconds 5 >"$tmp/out5" 2>&1 || rc=$?
[ "$rc" != 0 ] || fail "a sanitizer report did not fail the run"
has "$tmp/out5" "board/run: sanitizer report in run/dravix.log: ==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x6"
printf '#!/bin/sh\ntrap "" TERM INT\nexec sleep 60\n' >"$fake/recorder/dravix"
rc=0
ZR_BUILD_DIR=$fake "$src/board/run" --root "$tmp/fake2" --seconds 1 >"$tmp/out6" 2>&1 || rc=$?
[ "$rc" != 0 ] || fail "a recorder that did not close did not fail the run"
has "$tmp/out6" "run ended:    time; dravix did not close in 15 s: terminated"
has "$tmp/out6" "board/run: dravix did not close in 15 s: terminated"
echo "PASS"
