#!/usr/bin/env bash
# The lane-departure page and its calibrations in dashui, by taps (hub, system, lane warning),
# on the simulated road at 80 km/h:
# - the warning switched on, the first automatic calibration (the bonnet line kept with back)
#   completes: the recorder's "Calibration Complete" and "Mode(240)" lines, and the record's
#   stored lines and wheels equal the recorder's last KERU_ResetAxis; a snapshot meanwhile shows
#   the marks (the bonnet line across the screen) over the video;
# - the manual calibration: "Wheels", two steps left, back to the bar and back again stores the
#   wheels 10 lane units further left, as the recorder's next KERU_ResetAxis has them;
# - saved, on the live view: `scene lane-drift-left` plays the alert sound.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp lanecal

r=$tmp/root
make_settings_file "$r"
cat >"$tmp/lane.scn" <<'SCN'
at 0s speed 80
at 8s wait rec_icon  # the live view records: until then its buttons do nothing
at 8s tap menu
at 16s tap system
at 18s tap ldws
at 20s tap on_off
at 21.5s tap auto
at 40s tap bonnet
at 42s wait-gone ldws_bottom  # the bonnet line's step: the bar goes (back is shown throughout)
at 42s tap common_back
at 52s tap man
at 62s tap tire
at 64s tap left
at 65s tap left
at 67s tap common_back
at 69s wait ldws_bottom  # back on the bar: the next back leaves the calibration
at 69s tap common_back
at 73s tap save
at 76s tap back
at 78s tap live
at 92s scene lane-drift-left
at 99s scene road
SCN
"$src/board/run" --root "$r" --scenario "$tmp/lane.scn" --seconds 103 --snapshot-every 1 \
  >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "board/run failed"; }
taps=$(board_taps "$r")
[ "$taps" = "menu + system + ldws + on_off + auto + bonnet + common_back + man + tire + left + left + common_back + common_back + save + back + live + " ] ||
  fail "taps: $taps"
log=$r/run/dashui.log
grep -aq "Calibration Complete: lpoint" "$log" && grep -aq "Calibration End...Mode(240)" "$log" ||
  { grep -a "Calibration\|KERU_ResetAxis" "$log" >&2; fail "the automatic calibration did not complete"; }

# The recorder's KERU_ResetAxis lines as "T B LT RT": the first after the completion, the last.
axis='s/.*KERU_ResetAxis: (T: *\([0-9]*\)\/B: *\([0-9]*\)\/LT: *\([0-9]*\)\/RT: *\([0-9]*\)).*/\1 \2 \3 \4/p'
auto=$(sed -n '/Calibration End...Mode(240)/,$p' "$log" | sed -n "$axis" | head -1)
last=$(sed -n "$axis" "$log" | tail -1)
read -r _ _ alt art <<<"$auto"
read -r _ _ mlt mrt <<<"$last"
echo "automatic: $auto; manual: $last"
[ "$mlt" = $((alt - 10)) ] && [ "$mrt" = $((art - 10)) ] ||
  fail "the manual wheels $mlt/$mrt are not 10 left of the automatic $alt/$art"
# The record's ldwsCalibrated, ldwsOnSwitch, TopHLineYPoint .. rTireXPoint.
stored=$(python3 -c 'import struct, sys
print(*struct.unpack_from("<6i", open(sys.argv[1], "rb").read(), 4 + 140))' "$r/mnt/SD0/Configs/sysenv.cfg")
[ "$stored" = "1 2 $last" ] || fail "stored: $stored, recorder: $last"

# The marks over the video: a snapshot with an accent-coloured row across the screen below the
# horizon (the bonnet line) and the road's grass above it.
python3 - "$src/tests/system" "$r/run/snapshots" <<'PY' || fail "no snapshot shows the marks over the video"
import glob, sys
sys.path.insert(0, sys.argv[1])
from panel_scene import read_png

found = []
for path in sorted(glob.glob(sys.argv[2] + "/*.png"))[38:60]:
    rows, w, h, bpp = read_png(path), 800, 480, 3
    px = lambda x, y: rows[y][x * bpp:x * bpp + 3]
    accent = lambda p: p[0] > 200 and 140 < p[1] < 210 and p[2] < 60
    grass = lambda p: p[1] > p[0] + 30 and p[1] > p[2] + 30
    line = any(sum(accent(px(x, y)) for x in range(0, w, 4)) > 0.9 * w / 4 for y in range(300, h))
    green = sum(grass(px(x, y)) for y in range(180, 300, 6) for x in range(0, w, 8))
    if line and green > 100:
        found.append(path.rsplit("/", 1)[1])
print("marks over the video in", found)
sys.exit(not found)
PY

# The alert after the drift: the warning clip at the speaker's level 2 (19/31).
python3 - "$src/recorder/lanefind/clips/warning.pcm" "$r/run/speaker.wav" <<'PY' || fail "no alert sound"
import struct, sys
clip = open(sys.argv[1], "rb").read()
s = struct.unpack("<%dh" % (len(clip) // 2), clip)
scaled = struct.pack("<%dh" % len(s), *[int(x * 19 / 31) for x in s])
n = open(sys.argv[2], "rb").read().count(scaled[len(scaled) // 4:len(scaled) // 2])
print("alerts played:", n)
sys.exit(n != 1)
PY
echo PASS
