#!/usr/bin/env bash
# The lane-departure warning on the simulated front camera, with the UI's default calibration
# and the warning and its sound switched on: a drift over the left and then the right marking
# at 90 km/h gives 7013 with that side (and 7012 after it) and the alert in run/speaker.wav;
# the same drifts at 50 km/h give nothing, and one more at 90 km/h gives its warning again.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp lane

cat > "$tmp/fast.scn" <<'SCN'
at 0s speed 90
at 0s ldws on
at 15s scene lane-drift-left
at 22s scene road
at 30s scene lane-drift-right
at 37s scene road
SCN
# The same at 50 km/h, then one more drift at 90.
{ sed 's/speed 90/speed 50/' "$tmp/fast.scn"; printf 'at 40s speed 90\nat 45s scene lane-drift-left\nat 52s scene road\n'; } \
  >"$tmp/slow.scn"
# Both runs at once: each board has its own root and IPC namespace.
"$src/board/run" --root "$tmp/fast" --scenario "$tmp/fast.scn" --seconds 42 >"$tmp/fast.out" 2>&1 &
fast=$!
slow_rc=0 fast_rc=0
"$src/board/run" --root "$tmp/slow" --scenario "$tmp/slow.scn" --seconds 57 >"$tmp/slow.out" 2>&1 ||
  slow_rc=$?
wait "$fast" || fast_rc=$?

# The notices the UI got, in order: "7013 SIDE" and "7012 GATE".
notices() { sed -n 's/^recv \(701[23] [0-9]*\).*/\1/p' "$1/run/uipeer.log" | tr '\n' ' '; }
# How many times the warning clip was played: its first half found in what the speaker got.
clips() {
  python3 - "$src/recorder/lanefind/clips/warning.pcm" "$1/run/speaker.wav" <<'PY'
import os, sys
clip = open(sys.argv[1], "rb").read()
played = open(sys.argv[2], "rb").read() if os.path.exists(sys.argv[2]) else b""
print(played.count(clip[:len(clip) // 2]))
PY
}

n=$(notices "$tmp/fast")
[ "$n" = "7013 1 7012 1 7013 2 7012 1 " ] || { cat "$tmp/fast.out" >&2; fail "at 90 km/h the UI got: '$n'"; }
grep -qF "lane-departure warning: right" "$tmp/fast.out" || fail "board/run did not tell of the warning"
c=$(clips "$tmp/fast")
[ "$c" = 2 ] || fail "at 90 km/h the warning was played $c times, not 2"

n=$(notices "$tmp/slow")
[ "$n" = "7013 1 7012 1 " ] ||
  { cat "$tmp/slow.out" >&2; fail "at 50 km/h, then one drift at 90, the UI got: '$n'"; }
c=$(clips "$tmp/slow")
[ "$c" = 1 ] || fail "at 50 km/h, then one drift at 90, the warning was played $c times, not 1"
# The warnings were right; the runs must also have ended clean.
[ "$fast_rc" = 0 ] || { cat "$tmp/fast.out" >&2; fail "board/run failed (90 km/h)"; }
[ "$slow_rc" = 0 ] || { cat "$tmp/slow.out" >&2; fail "board/run failed (50 km/h)"; }
echo "PASS"
