#!/usr/bin/env bash
# A car parked in a still street with motion detection on records nothing for over two
# minutes; then a car crosses in front of it and a parking file covers the crossing.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp still

cat > "$tmp/still.scn" <<'SCN'
at 0s scene parked
at 0s speed 0
at 1s ignition off
at 140s motion on
at 150s motion off
SCN
"$src/board/run" --root "$tmp/root" --scenario "$tmp/still.scn" --seconds 185 >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" >&2; fail "board/run failed"; }
r=$tmp/root
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }
grep -q '^recv 2039 ' "$r/run/uipeer.log" || fail "the recorder never confirmed parking mode"

# The launcher's progress lines carry the run's seconds: nothing is seen before the car comes.
seen=$(sed -n 's/^ *\([0-9]*\)s  motion detected$/\1/p' "$tmp/out" | tr '\n' ' ')
first=${seen%% *}
[ -n "$first" ] || { cat "$tmp/out" >&2; fail "the crossing car was not detected"; }
[ "$first" -ge 140 ] && [ "$first" -le 152 ] || { cat "$tmp/out" >&2; fail "motion detected at: $seen"; }

started=$(board_started "$r")
parking=$(find "$r/mnt/SD0/parking" -name '*.avi' | sort)
# One file for the crossing; the detector may take the street the car leaves behind, seen
# against the background it kept while triggered, for motion once more.
[ -n "$parking" ] && [ "$(grep -c . <<<"$parking")" -le 2 ] || fail "parking files: '$parking'"
[ -z "$(find "$r/mnt/SD0/event" -name '*.avi')" ] || fail "an event file while nothing hit the car"
p=$(name_secs "$(head -1 <<<"$parking")")
[ "$p" -ge $((started + 140 - 15)) ] && [ "$p" -le $((started + 150)) ] ||
  fail "parking file starting at $p does not cover the crossing (board started at $started)"
check_two_camera_recording "$(head -1 <<<"$parking")"
echo "motion detected at $seen s; parking: $(basename "$(head -1 <<<"$parking")")"
echo "PASS"
