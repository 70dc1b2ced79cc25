#!/usr/bin/env bash
# The zone stored in the tiny-storage record reaches the recorder: with zone 75 (UTC+8) the
# GPS fix sets the board's clock to the receiver's time + 8 h, and the board's clock then reads
# it (recordings are named by it).
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp zone

r=$tmp/root
"$src/board/mkroot" "$r" >/dev/null
python3 - "$r/dev/ndda1" <<'PY'
import struct, sys
rec = b"KERU" + struct.pack("<iiii", 2, 75, 1, 0)  # language 2, zone 75
rec += bytes(1024 - len(rec))
with open(sys.argv[1], "r+b") as f:
    f.seek(0x5900000)
    f.write(rec)
PY
echo "at 0s gps fix" > "$tmp/fix.scn"
run_board "$r" "$tmp/fix.scn" 15
grep -q '^set ' "$r/run/clock.log" || { cat "$r/run/clock.log" >&2; fail "no clock set"; }
t=$(awk '/^set /{print $2; exit}' "$r/run/clock.log")
grep -qE "gps: sent $((t - 28800)) A " "$r/run/boardd.log" ||
  { grep "gps: sent" "$r/run/boardd.log" | head -3 >&2; fail "clock $t is not a GPS time + 8 h"; }
# The board's clock took the set: its offset from the PC's is about -1 h (the receiver's UTC
# is 9 h behind the PC's clock, which stands for local time in the default zone).
off=$(cat "$r/run/clock.offset")
[ "$off" -ge -3610 ] && [ "$off" -le -3590 ] || fail "board clock offset $off, not about -3600"
echo PASS
