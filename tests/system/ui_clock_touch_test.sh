#!/usr/bin/env bash
# The clock page and the touch calibration in dashui, by taps (hub, system, time; display,
# touch):
# - two hour-ups move the board's clock +3600 and then +7200 s; eight zone-ups, 83 (+09:00) to
#   75 (+08:00), move it back 3600 s, each zone step runs `hwclock -wu`, and the tiny storage
#   keeps zone 75;
# - on a skewed panel, the six targets tapped store the inverse of the skew (in the settings
#   file and the tiny storage), the next tap lands on its button ("back" closes the page), and
#   the next start applies them (its first tap, on the live screen's menu button, opens the
#   hub).
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp clocktouch

# The skew: raw = (a x + b y + c, d x + e y + f), raw values kept on the screen; uncorrected,
# a tap on the live screen's menu button (690, 415) would land at (496, 287), on the picture.
skew="0.7 0.02 5 -0.02 0.7 10"
r=$tmp/root
make_settings_file "$r"
{
  cat <<'SCN'
at 8s wait rec_icon  # the live view records: until then its buttons do nothing
at 8s tap menu
at 16s tap system
at 18s tap time
at 20s tap hour
at 21s tap up
at 23s tap up
at 25s tap utc
SCN
  for i in 0 1 2 3 4 5 6 7; do echo "at $((26 + i))s tap up"; done
  cat <<SCN
at 35s tap back
at 38s tap display
at 40s tap touch
at 42s touch-panel $skew
at 43s touch 400 240
at 44s touch 400 240
at 45.5s tap point10
at 47s tap point01
at 48.5s tap point21
at 50s tap point00
at 51.5s tap point11
at 53s tap point20
at 56s tap back
SCN
} >"$tmp/clock.scn"
"$src/board/run" --root "$r" --scenario "$tmp/clock.scn" --seconds 60 >"$tmp/out" 2>&1 &
run=$!
# The board clock's offsets as they change (run/clock.offset, polled).
offsets=""
last=""
while kill -0 "$run" 2>/dev/null; do
  o=$(cat "$r/run/clock.offset" 2>/dev/null || true)
  if [ -n "$o" ] && [ "$o" != "$last" ]; then offsets+="$o "; last=$o; fi
  sleep 0.1
done
wait "$run" || { run=""; cat "$tmp/out" >&2; fail "board/run failed"; }
run=""
b=$r/run/boardd.log
taps=$(board_taps "$r")
[ "$taps" = "menu + system + time + hour + up + up + utc + up + up + up + up + up + up + up + up + back + display + touch + point10 + point01 + point21 + point00 + point11 + point20 + back + " ] ||
  fail "taps: $taps"

# From the offset at the start: +3600, +7200, then +3600 (a step keeps the seconds; a zone
# step between rows of one offset writes the same).
python3 - "$offsets" <<'PY' || fail "board clock offsets: $offsets"
import sys
seen = [int(v) for v in sys.argv[1].split()]
steps = []
for v in seen:
    if not steps or abs(v - steps[-1]) > 2:
        steps.append(v)
steps = [v - steps[0] for v in steps]
print("board clock moves:", steps)
want = [0, 3600, 7200, 3600]
sys.exit(not (len(steps) == 4 and all(abs(g - w) <= 2 for g, w in zip(steps, want))))
PY
n=$(grep -c '^hwclock -wu$' "$r/run/commands.log" || true)
[ "$n" -ge 8 ] || fail "hwclock -wu ran $n times for eight zone steps"
grep -q '^/sbin/hwclock -wu$\|^hwclock -wu$' "$r/run/commands.log" || fail "no hwclock at back"

# The stored zone and coefficients: the inverse of the skew in both records.
check_stored() {
  python3 - "$r/dev/ndda1" "$r/mnt/SD0/Configs/sysenv.cfg" "$skew" <<'PY'
import struct, sys
nand, cfg, skew = sys.argv[1], sys.argv[2], [float(v) for v in sys.argv[3].split()]
with open(nand, "rb") as f:
    f.seek(0x5900000)
    tiny = f.read(1024)
assert tiny[:4] == b"KERU", tiny[:4]
zone = struct.unpack_from("<i", tiny, 8)[0]
a, b, c, d, e, f = skew
det = a * e - b * d
inv = [e / det, -b / det, (b * f - c * e) / det, -d / det, a / det, (c * d - a * f) / det]
tiny_coef = struct.unpack_from("<6d", tiny, 56)
rec = open(cfg, "rb").read()
cal = struct.unpack_from("<i", rec, 4 + 176)[0]
cfg_coef = struct.unpack_from("<6d", rec, 4 + 184)
print("zone", zone, "inverse", ["%.4f" % v for v in inv])
print("tiny", ["%.4f" % v for v in tiny_coef], "sysenv", ["%.4f" % v for v in cfg_coef], "calibrated", cal)
def near(got):  # the taps are whole pixels: a 1 px error at 800 px
    return all(abs(g - w) <= (0.01 if i % 3 < 2 else 6) for i, (g, w) in enumerate(zip(got, inv)))
ok = zone == 75 and cal == 1 and near(tiny_coef) and near(cfg_coef)
sys.exit(not ok)
PY
}
check_stored || fail "stored zone or touch coefficients"
# "back" after the calibration landed: the display page is shown again.
grep -q "^window menu_display " "$r/run/ui_tree.txt" || fail "back did not land: $(grep '^window' "$r/run/ui_tree.txt")"

# The next start, on the same skewed panel from the beginning: its tap opens the hub.
# The run goes on until the hub shows (at most 60 s), however slowly the UI starts.
printf 'at 0s touch-panel %s\nat 9s wait rec_icon\nat 9s tap menu\n' "$skew" >"$tmp/next.scn"
rm -f "$r/run/ui_tree.txt"
"$src/board/run" --root "$r" --scenario "$tmp/next.scn" --seconds 60 >"$tmp/next.out" 2>&1 &
run=$!
while kill -0 "$run" 2>/dev/null && ! grep -q "^window menu_main " "$r/run/ui_tree.txt" 2>/dev/null; do
  sleep 0.2
done
kill -TERM "$run" 2>/dev/null || true
wait "$run" || { cat "$tmp/next.out" >&2; fail "board/run (next start) failed"; }
run=""
grep -q "^window menu_main " "$r/run/ui_tree.txt" ||
  fail "the next start's tap did not open the hub: $(grep '^window' "$r/run/ui_tree.txt")"
echo PASS
