#!/usr/bin/env bash
# board/run starts the peripherals and the system, plays a scenario, closes the recorder
# with 202 and reports where everything is; switching the board off ends the run.
set -euo pipefail
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
tmp=$(mktemp -d /tmp/zr-launcher-XXXXXX)
run=""
trap '[ -z "$run" ] || { kill "$run" 2>/dev/null; wait "$run" 2>/dev/null; }; rm -rf "$tmp"' EXIT
. "$src/tests/system/lib.sh"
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
for _ in $(seq 200); do
  [ -s "$r/run/dravix.pid" ] && grep -qF "Running SystemWaitingCfgComplete" "$r/run/dravix.log" \
    2>/dev/null && break
  sleep 0.05
done
kill -9 "$(cat "$r/run/dravix.pid")"
wait "$run" || fail "board/run failed after the recorder's end"
run=""
has "$tmp/out3" "run ended:    system ended by itself; dravix exited (status 137)"
echo "PASS"
