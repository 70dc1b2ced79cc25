#!/usr/bin/env bash
# The ignition goes off: the recorder switches to parking mode, a passer-by gives a parking
# file and a knock on the parked car an event file; the ignition comes back on and loop
# recording resumes in the normal folder.
set -euo pipefail
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
tmp=$(mktemp -d /tmp/zr-park-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/system/lib.sh"

cat > "$tmp/park.scn" <<'SCN'
at 0s scene road
at 0s speed 40
at 5s speed 0
at 5s scene parked
at 6s ignition off
at 16s motion on
at 19s motion off
at 50s impact 1.0g y
at 84s ignition on
SCN
"$src/board/run" --root "$tmp/root" --scenario "$tmp/park.scn" --seconds 96 >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" >&2; fail "board/run failed"; }
r=$tmp/root
grep -qF "dravix exited (status 0)" "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }

# The mode changes, each confirmed by the recorder, in order: park, then drive.
modes=$(sed -n 's/^sent 2033 \([01]\) .*/switch \1/p; s/^recv \(2039\|2040\) .*/cfm \1/p' \
        "$r/run/uipeer.log" | tr '\n' ' ')
[ "$modes" = "cfm 2040 switch 0 cfm 2039 switch 1 cfm 2040 " ] || fail "mode changes: $modes"

started=$(board_started "$r")
parking=$(find "$r/mnt/SD0/parking" -name '*.avi')
event=$(find "$r/mnt/SD0/event" -name '*.avi')
normal=$(find "$r/mnt/SD0/normal" -name '*.avi' | sort)
[ "$(grep -c . <<<"$parking")" = 1 ] || fail "parking files: '$parking'"
[ "$(grep -c . <<<"$event")" = 1 ] || fail "event files: '$event'"
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}h-[0-9]{2}m-[0-9]{2}s'
[[ $(basename "$parking") =~ ^${stamp}_c2_parking\.avi$ ]] || fail "parking file name $parking"
[[ $(basename "$event") =~ ^${stamp}_c2_event\.avi$ ]] || fail "event file name $event"
for f in $parking $event $normal; do check_two_camera_recording "$f"; done

# Each event file begins some seconds before what caused it.
within() { [ "$2" -le $(($1 - 2)) ] && [ "$2" -ge $(($1 - 15)) ]; }
within $((started + 16)) "$(name_secs "$parking")" || fail "parking file does not cover the motion"
within $((started + 50)) "$(name_secs "$event")" || fail "event file does not cover the knock"

# Loop recording before the ignition went off, none while parked, and again after it came on.
first=$(name_secs "$(head -1 <<<"$normal")")
last=$(name_secs "$(tail -1 <<<"$normal")")
[ "$first" -le $((started + 6)) ] || fail "no normal recording before parking"
[ "$last" -ge $((started + 84)) ] || fail "no normal recording after the ignition came on"
for f in $normal; do
  s=$(name_secs "$f")
  [ "$s" -le $((started + 12)) ] || [ "$s" -ge $((started + 84)) ] || fail "normal file $f while parked"
done
echo "parking: $(basename "$parking"), event: $(basename "$event"), $(grep -c . <<<"$normal") normal files"
echo "PASS"
