#!/usr/bin/env bash
# dashui's live screen on the simulated board: the manual key by a tap on its event button, the
# clock view by a tap on the picture, the rear camera out and in. Files land in their folders
# with their camera counts, the screen shows what the driver should see, and the commands
# dashui sends the recorder are those the scripted UI peer sends for the same scenario.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp live

cat > "$tmp/live.scn" <<'SCN'
at 0s speed 50
at 10s wait rec_icon          # the live view records: until then its buttons do nothing
at 10s manual-event
at 20s touch 400 240        # the picture: next display mode, the clock view
at 26s touch 400 240        # and back to both cameras
at 32s rear-camera out
at 52s rear-camera in
SCN
seconds=72
# The mode commands, in the order they went to the recorder.
mode_codes='2005|2007|2008|2009|2010|2026|2033|2034|2036|2038|2039|2040'

# dashui, with the lane overlay of the debug switches.
"$src/board/mkroot" "$tmp/ui" >/dev/null
mkdir -p "$tmp/ui/mnt/SD0/Configs"
cat > "$tmp/ui/mnt/SD0/Configs/debug.xml" <<'XML'
<debug><function name="active"><func name="debugLDWS" enable="true"/></function></debug>
XML
ZR_UI=dashui "$src/board/run" --root "$tmp/ui" --scenario "$tmp/live.scn" --seconds $seconds \
  --snapshot-every 1 >"$tmp/ui.out" 2>&1 || { cat "$tmp/ui.out" >&2; fail "board/run (dashui) failed"; }
r=$tmp/ui
grep -qF "manual event key: a tap on rec" "$r/run/boardd.log" || fail "the key was not a tap"
grep -qF "touch: rec at" "$r/run/boardd.log" || fail "the event button was not on the screen"
sd=$r/mnt/SD0
ls "$sd"/camcorder/*_c2_manual.avi >/dev/null 2>&1 || { ls -R "$sd" >&2; fail "no manual file"; }
ls "$sd"/normal/*_c1_normal.avi >/dev/null 2>&1 || { ls -R "$sd" >&2; fail "no front-only file while the rear camera was out"; }
last=$(ls "$sd"/normal/*_normal.avi | sort | tail -n 1)
case $last in *_c2_normal.avi) ;; *) ls "$sd/normal" >&2; fail "the rear camera is not back in $last" ;; esac
[ -s "$r/run/speaker.wav" ] || fail "no prompt was played"

# What the screen showed.
python3 - "$src/tests/system" "$r/run/snapshots" <<'PY' || fail "the live screen did not show it"
import os, sys
sys.path.insert(0, sys.argv[1])
from panel_scene import read_png
shots = sorted(os.listdir(sys.argv[2]))
def px(rows, x, y):
    return tuple(rows[y][x * 3:x * 3 + 3])
def near(a, b, d=12):
    return all(abs(p - q) <= d for p, q in zip(a, b))
seen = {"event button saving": 0, "clock view opaque": 0, "lane overlay": 0, "live view": 0}
for s in shots:
    rows = read_png(os.path.join(sys.argv[2], s))
    if near(px(rows, 36, 400), (255, 176, 0)):
        seen["event button saving"] += 1
    # The clock view hides the picture: the night panel where the road would be.
    if all(near(px(rows, x, y), (11, 14, 18)) for x, y in ((60, 200), (740, 300), (400, 360))):
        seen["clock view opaque"] += 1
    # The overlay's rows: green from x 100 to 700 across the picture.
    if any(all(near(px(rows, x, y), (0, 255, 0), 40) for x in range(110, 700, 20))
           for y in range(0, 480, 2)):
        seen["lane overlay"] += 1
    # The live view: the camera's blue sky above the event button in its ready look.
    sky = px(rows, 300, 120)
    if sky[2] > sky[0] + 30 and near(px(rows, 36, 400), (0x27, 0x31, 0x3C), 16):
        seen["live view"] += 1
missing = [k for k, v in seen.items() if v == 0]
print("snapshots:", len(shots), seen)
sys.exit(1 if missing else 0)
PY

# The scripted peer on the same scenario.
ZR_UI=peer "$src/board/run" --root "$tmp/peer" --scenario "$tmp/live.scn" --seconds $seconds \
  >"$tmp/peer.out" 2>&1 || { cat "$tmp/peer.out" >&2; fail "board/run (peer) failed"; }
sed -n -E "s/.*(ModeCtrl|LiveCtrl):send:[0-9]+\] send ([0-9]+ -?[0-9]+).*/\2/p" "$r/run/dashui.log" |
  grep -E "^($mode_codes) " >"$tmp/ui.seq" || true
sed -n -E 's/^sent ([0-9]+ -?[0-9]+).*/\1/p' "$tmp/peer/run/uipeer.log" |
  grep -E "^($mode_codes) " >"$tmp/peer.seq" || true
[ -s "$tmp/peer.seq" ] || fail "the peer sent no mode command"
diff "$tmp/peer.seq" "$tmp/ui.seq" >&2 ||
  fail "dashui's mode commands differ from the peer's (left: peer, right: dashui)"
echo "PASS"
