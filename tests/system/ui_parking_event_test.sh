#!/usr/bin/env bash
# The live screen's parking half in dashui: the ignition goes off, a knock on the car more than
# two minutes into parking gives an event file, and at the next drive entry (ignition on, more
# than two minutes after the knock) the screen plays prompt 013 and offers the parking events;
# yes opens the browser on the event recordings. Back on the live view, 80 °C switches the
# display off for heat, and a touch does not bring it back. Files land in their folders: normal
# before and after parking, the knock in event.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/power_lib.sh"
scenario_tmp park-event

cat >"$tmp/park.scn" <<'SCN'
at 0s scene road
at 0s speed 40
at 5s speed 0
at 5s scene parked
at 6s ignition off
at 142s impact 1.0g y       # 2 min 10 s after the parking notice (the car has settled)
at 270s ignition on         # the knock is then older than 2 min too: it counts
at 270s scene road
at 270s speed 30
at 279s tap popup_yes
at 279s wait-gone popup_yes  # the offer has closed: the browser comes
at 288s tap back
at 291s tap live
at 300s temperature 80
at 305s touch 400 240        # ignored while the display is off for heat
SCN
r=$tmp/root
"$src/board/run" --root "$r" --scenario "$tmp/park.scn" --seconds 312 --snapshot-every 1 \
  >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "board/run failed"; }
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }
ui=$(ui_log "$r")
b=$r/run/boardd.log
started=$(board_started "$r")

sd=$r/mnt/SD0
event=$(find "$sd/event" -name '*_event.avi')
[ "$(grep -c . <<<"$event")" = 1 ] || fail "event files: '$event'"
e=$(name_secs "$event")
[ "$e" -ge $((started + 142 - 15)) ] && [ "$e" -le $((started + 142 - 2)) ] ||
  fail "the event file starting at $e does not cover the knock (board started at $started)"
for f in $(find "$sd/normal" -name '*.avi'); do
  s=$(name_secs "$f")
  [ "$s" -le $((started + 14)) ] || [ "$s" -ge $((started + 270)) ] || fail "normal file $f while parked"
done
[ -n "$(find "$sd/normal" -name '*.avi' -newer "$event")" ] || fail "no normal recording after the drive entry"

# The knock counted; the prompt, then the offer, then the browser on the event tab.
grep -qF "EVT FILES = 1" <<<"$ui" || { grep -F "EVT" <<<"$ui" >&2; fail "the knock was not counted"; }
count_prompt "$r/run/speaker.wav" "$r/share/themes/default/sound/013.pcm" | grep -qx '[1-9][0-9]*' ||
  fail "no prompt 013"
grep -qF "touch: popup_yes at " "$b" || fail "no parking-event popup to answer"
grep -qF "TopDir = /mnt/SD0/event" <<<"$ui" || fail "the browser did not open on the event folder"
grep -qF "touch: back at " "$b" && grep -qF "touch: live at " "$b" || fail "not back to the live view by taps"

# Heat: the display goes off and a touch does not wake it (the snapshot before the run's end).
grep -qF "[TEMP] LCD OFF" <<<"$(card_log "$r")" || fail "no LCD OFF at 80 °C"
grep -qF "HOT TEMP" <<<"$ui" || fail "the touch during the heat was not dropped"
python3 - "$src/tests/system" "$(ls "$r/run/snapshots"/*.png | tail -2 | head -1)" <<'PY' || fail "the screen is not dark"
import sys
sys.path.insert(0, sys.argv[1])
from panel_scene import read_png
rows = read_png(sys.argv[2])
sys.exit(max(max(r) for r in rows) > 40)
PY
echo "event $(basename "$event") offered at the drive entry; PASS"
