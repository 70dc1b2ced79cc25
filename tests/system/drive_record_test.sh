#!/usr/bin/env bash
# Driving with a shock: loop recording in the normal folder and one event file that holds the
# seconds before and after the shock, all named as the card's folders expect and read cleanly
# by ffprobe with both cameras and the sound.
set -euo pipefail
export ZR_UI=dashui  # the product: dashui starts and closes the recorder
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp drive

cat > "$tmp/drive.scn" <<'SCN'
at 0s scene road
at 0s speed 60
at 12s impact 2.5g
SCN
"$src/board/run" --root "$tmp/root" --scenario "$tmp/drive.scn" --seconds 50 >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" >&2; fail "board/run failed"; }
r=$tmp/root
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }

stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}h-[0-9]{2}m-[0-9]{2}s'
normal=$(find "$r/mnt/SD0/normal" -name '*.avi' | sort)
event=$(find "$r/mnt/SD0/event" -name '*.avi')
[ -n "$normal" ] || fail "no normal recording"
[ "$(echo "$event" | grep -c .)" = 1 ] || fail "event files: '$event'"
for f in $normal; do
  [[ $(basename "$f") =~ ^${stamp}_c2_normal\.avi$ ]] || fail "normal file name $f"
done
[[ $(basename "$event") =~ ^${stamp}_c2_event\.avi$ ]] || fail "event file name $event"

for f in $normal $event; do check_two_camera_recording "$f" $normal $event; done

# The event holds its pre-event seconds and the post-event ones: it starts some seconds
# before the shock (12 s after the board started) and runs the post-event time after it.
# The rewind reaches back at most to the start of recording (the first normal file's name, that
# file may since have gone under the event): a busy machine starts the recorder late, leaving
# fewer seconds before the shock, so the bound counts from there, not from the board's start.
started=$(board_started "$r")
shock=$((started + 12))
ev_start=$(name_secs "$event")
first=$(grep -o "NOR FILE  OPEN\] [^ ]*" "$(recorder_log "$r")" | head -1)
[ -n "$first" ] || fail "no normal file opened"
rec_start=$(name_secs "${first##*/}")
pre=$((shock - rec_start - 3))
[ "$pre" -le 3 ] || pre=3
[ "$pre" -ge 0 ] || pre=0
[ "$ev_start" -le $((shock - pre)) ] && [ "$ev_start" -ge $((shock - 15)) ] ||
  fail "event starts at $ev_start, not ${pre} s or more before the shock at $shock" \
    "(recording began at $rec_start)"
# 30 s after the shock, and the seconds before it: the span of the frames' capture times, not
# a count of frames (a busy machine delivers fewer).
span=$(python3 "$src/tests/system/recording_times.py" "$event" | sed -n 's/.* span=\([0-9.]*\)$/\1/p')
python3 -c "import sys; s, need = float(sys.argv[1]), int(sys.argv[2]); sys.exit(not s >= need - 1.5)" \
  "$span" $((shock - ev_start + 30)) || fail "event frames span $span s"
echo "event: starts ${ev_start}, recording ${rec_start}, shock ~${shock}, frames span ${span} s"; echo "PASS"
