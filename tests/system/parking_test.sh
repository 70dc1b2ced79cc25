#!/usr/bin/env bash
# The ignition goes off: the recorder switches to parking mode, a knock on the parked car
# gives an event file and a passer-by a parking file; the ignition comes back on and loop
# recording resumes in the normal folder. Under the scripted UI peer by default; ui_parking_test
# plays it under dashui (its ignition rules and mode controller).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp park

cat > "$tmp/park.scn" <<'SCN'
at 0s scene road
at 0s speed 40
at 5s speed 0
at 5s scene parked
at 6s ignition off
at 16s impact 1.0g y
at 50s motion on
at 68s motion off
at 96s ignition on
SCN
"$src/board/run" --root "$tmp/root" --scenario "$tmp/park.scn" --seconds 108 >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" >&2; fail "board/run failed"; }
r=$tmp/root
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }

# The mode changes, each confirmed by the recorder, in order: park, then drive (dashui's log
# holds each confirmation twice: its message link's line, and the recorder's own, since dashui
# starts the recorder on its console).
drove_first=1
if [ "$ZR_UI" = dashui ]; then
  modes=$(sed 's/\x1b\[[0-9;]*m//g' "$r/run/dashui.log" |
          grep -oE "MSG_UI_SWITCH_(NOR|PARK)_CFM" | uniq | tr '\n' ' ')
  # (On a slow machine the recorder may start after the ignition went off: parking first.)
  [ "${modes#MSG_UI_SWITCH_NOR_CFM }" = "MSG_UI_SWITCH_PARK_CFM MSG_UI_SWITCH_NOR_CFM " ] ||
    fail "mode changes: $modes"
  [ "${modes%% *}" = MSG_UI_SWITCH_NOR_CFM ] || drove_first=
else
  modes=$(sed -n 's/^sent 2033 \([01]\) .*/switch \1/p; s/^recv \(2039\|2040\) .*/cfm \1/p' \
          "$r/run/uipeer.log" | tr '\n' ' ')
  [ "$modes" = "cfm 2040 switch 0 cfm 2039 switch 1 cfm 2040 " ] || fail "mode changes: $modes"
fi

started=$(board_started "$r")
parking=$(find "$r/mnt/SD0/parking" -name '*.avi' | sort)
event=$(find "$r/mnt/SD0/event" -name '*.avi')
normal=$(find "$r/mnt/SD0/normal" -name '*.avi' | sort)
# The passer-by gives one file; the detector may take the scene it leaves behind for motion too.
[ -n "$parking" ] && [ "$(grep -c . <<<"$parking")" -le 2 ] || fail "parking files: '$parking'"
[ "$(grep -c . <<<"$event")" = 1 ] || fail "event files: '$event'"
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}h-[0-9]{2}m-[0-9]{2}s'
for f in $parking; do
  [[ $(basename "$f") =~ ^${stamp}_c2_parking\.avi$ ]] || fail "parking file name $f"
done
[[ $(basename "$event") =~ ^${stamp}_c2_event\.avi$ ]] || fail "event file name $event"
for f in $parking $event $normal; do check_two_camera_recording "$f" $parking $event $normal; done

# Each event file begins some seconds before what caused it. The passer-by is seen once the
# motion detector has settled after the switch, at some point while it walks by.
p=$(name_secs "$(head -1 <<<"$parking")") e=$(name_secs "$event")
[ "$p" -ge $((started + 50 - 15)) ] && [ "$p" -le $((started + 68 - 2)) ] ||
  fail "parking file starting at $p does not cover the motion (board started at $started)"
[ "$e" -ge $((started + 16 - 15)) ] && [ "$e" -le $((started + 16 - 2)) ] ||
  fail "event file starting at $e does not cover the knock (board started at $started)"

# Loop recording before the ignition went off, none while parked, and again after it came on.
first=$(name_secs "$(head -1 <<<"$normal")")
last=$(name_secs "$(tail -1 <<<"$normal")")
# Loop recording before the switch to parking, when the recorder drove first: the switch comes
# once the UI has counted the ignition off (from 6 s), so a file opened by then is before it.
[ -z "$drove_first" ] || [ "$first" -le $((started + 12)) ] || fail "no normal recording before parking"
[ "$last" -ge $((started + 96)) ] || fail "no normal recording after the ignition came on"
for f in $normal; do
  s=$(name_secs "$f")
  [ "$s" -le $((started + 12)) ] || [ "$s" -ge $((started + 96)) ] || fail "normal file $f while parked"
done
echo "parking: $(grep -c . <<<"$parking") files, event: $(basename "$event"), $(grep -c . <<<"$normal") normal files"
echo "PASS"
