#!/usr/bin/env bash
# The camera screens in dashui, by taps on the hub: the front camera screen's frame rate to
# 15 fps, its picture screen's brightness to "Bright", saved; the rear camera screen's picture
# screen likewise. The brightest settings reach the sensors (front 0x04BD = 0x31 through
# /dev/rio, rear 0x10 = 0xF1 on its register node), and the live view's next recording, driving
# on, has a front stream of 15 fps and a rear one of 30.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp camscreens

r=$tmp/root
make_settings_file "$r"
rm -rf "$r/mnt/SD0/normal"/*
cat >"$tmp/cam.scn" <<'SCN'
at 0s speed 60
at 8s wait rec_icon  # the live view records: until then its buttons do nothing
at 8s tap menu
at 16s tap front
at 18s tap f_frame
at 19s tap f_brightness
at 21s tap f_bright
at 22s tap save
# The front camera screen has a save too: the picture screen must be gone first.
at 22s wait-gone menu_fbright
at 25s tap save
at 28s tap rear
at 30s tap r_brightness
at 32s tap r_bright
at 33s tap save
at 36s tap back
at 38s tap live
SCN
run_board "$r" "$tmp/cam.scn" 125
b=$r/run/boardd.log
taps=$(board_taps "$r")
[ "$taps" = "menu + front + f_frame + f_brightness + f_bright + save + save + rear + r_brightness + r_bright + save + back + live + " ] ||
  fail "taps: $taps"

# The sensors: the front's six registers written again with the brightest brightness (the
# start-up's 0x6A first), the rear's image registers with its brightest.
grep -q '^0x04BD = 0x6A$' "$r/run/rio.log" || fail "no start-up front brightness"
sed -n '/^0x04BD = 0x6A$/,$p' "$r/run/rio.log" | grep -q '^0x04BD = 0x31$' ||
  { cat "$r/run/rio.log" >&2; fail "the front brightness was not written"; }
grep -q '^0x04BD 0x31$' "$r/run/front_sensor.regs" || fail "front sensor keeps: $(cat "$r/run/front_sensor.regs")"
grep -aq 'rear sensor: 0x10 = 0xF1' "$b" || { grep -a 'rear sensor' "$b" >&2; fail "the rear brightness was not written"; }

# The second recording, the first opened after the live view came back, is 15 fps in front
# and 30 behind: the recorder takes only those two rates, so a front that keeps fewer than 0.7
# frames for each of the rear's over their recorded spans records at 15. (Each rate alone is
# the capture's pace on this machine: a busy one keeps lower ones.)
mapfile -t normal < <(ls "$r/mnt/SD0/normal"/*.avi 2>/dev/null)
[ "${#normal[@]}" -ge 2 ] || fail "no recording kept after the live view came back: ${normal[*]##*/}"
f=${normal[1]}
cams=$(python3 "$src/tests/system/recording_times.py" --cameras "$f")
python3 - "$cams" <<'PY' || fail "the front of $(basename "$f") does not record at half the rear's rate: $cams"
import re, sys
nf, sf, nr, sr = map(float, re.match(r"front=(\S+) (\S+) rear=(\S+) (\S+)", sys.argv[1]).groups())
sys.exit(not (nr > 0 and sf > 0 and sr > 0 and (nf / sf) / (nr / sr) < 0.7))
PY
echo "$(basename "$f"): $cams; $(python3 "$src/tests/system/recording_times.py" --rates "$f")"
echo PASS
