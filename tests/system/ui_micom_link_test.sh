#!/usr/bin/env bash
# The microcontroller's link under bad input, then the power key: corrupt frames (bad sum, bad
# id, status FF) and line noise change nothing and make the link send its dummy byte; a
# microcontroller that stops answering for a minute times the link out (the dummy byte again)
# while the recording goes on, and its answers are taken again afterwards. The stamp burned
# into the video reads "13.5V MIC ON" at 13.8 V throughout. The power key then shuts down.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/power_lib.sh"
scenario_tmp micom

r=$tmp/root
cat >"$tmp/link.scn" <<'SCN'
at 0s scene road
# 25 V would show in the stamp, were a corrupt frame applied.
at 8s micom-frame 43 C0 03 20 03 31 AB
at 8500ms micom-frame 44 C0 03 20 03 31 5B
at 9s micom-frame 43 FF 03 20 03 31 99
# The link resyncs (and counts it) on every read of 7 bytes or more without the frame id 0x43;
# how the reads split the bytes depends on when the link wakes up, and the noise's ids may
# reset the count. A run of 192 bytes without an id after the noise's last one (at byte 114)
# makes more than three resyncs in a row however the reads fall. The link reads them in about
# 8 s (a read a second).
at 10s micom-noise 300
at 10s micom-frame 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
at 10s micom-frame 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
at 10s micom-frame 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
at 22s micom silent
at 87s micom answer
at 88s voltage 12.4
at 104s power-key
SCN
run_to_power_off "$r" "$tmp/link.scn" 152
ui=$(ui_log "$r")
for line in "MICOM : CHECKSUM ERROR" "MICOM : STATUS_FF ERROR" "SERIAL TIMEOUT" \
            "m3PowerKeyCallback"; do
  grep -qF "$line" <<<"$ui" || fail "no '$line' in dashui's log"
done
# The dummy byte after the noise (resync failures) and after the silence (time-outs).
grep -qE "SEND DUMMY DATA F:[4-9]" <<<"$ui" || fail "no dummy byte after the noise"
grep -qE "SEND DUMMY DATA F:[0-9]+ T:1[1-9]" <<<"$ui" || fail "no dummy byte after the time-outs"
grep -qF "micom: status request (not answered)" "$r/run/boardd.log" || fail "the microcontroller answered"
card_log "$r" | grep -qF "[POWER] KEY-POWER" || fail "no KEY-POWER in the card log"
grep -qF "micom: power-off (32 03 00 35)" "$r/run/boardd.log" || fail "no power-off frame"
# The voltage of the corrupt frames never reached the stamp; the answers after the silence do.
start=$(board_started "$r")
stamp_at() {  # the stamp's first 12 characters at scenario second $1
  local f
  last_f=""
  for f in $(find "$r/mnt/SD0/normal" -name '*_normal.avi' | sort); do
    local first
    first=$(name_secs "$f")
    if [ $((first - start)) -le "$1" ]; then last_f=$f; last_first=$first; fi
  done
  [ -n "$last_f" ] || fail "no recording at ${1}s"
  python3 "$src/tests/system/stamp_text.py" "$last_f" $(($1 - (last_first - start))) | cut -c1-12
}
for s in 14 40 60; do
  [ "$(stamp_at $s)" = "13.5V MIC ON" ] || fail "stamp at ${s}s: '$(stamp_at $s)'"
done
# The new voltage reaches the stamp with the first status request answered after it (the link
# asks again after each 5 s time-out, so when that is depends on the link's pace), within a few
# seconds of the video (a busy machine delays the frames that carry it).
answered=$(awk -F'[][]' '/micom: status request$/ && $2 + 0 > 88 { print int($2); exit }' "$r/run/boardd.log")
[ -n "$answered" ] || fail "no status request answered after the silence"
stamps=""
for s in $(seq $((answered + 1)) $((answered + 6))); do
  stamps="$stamps $s:$(stamp_at "$s")"
  [[ $(stamp_at "$s") =~ ^12\.[0-9]V\ MIC\ ON$ ]] && break
done
[[ $stamps =~ 12\.[0-9]V\ MIC\ ON$ ]] || fail "stamp after the silence (answered at ${answered}s):$stamps"
# The recording went on through the silence: the normal files reach past it.
last=$(python3 "$src/tests/system/recording_times.py" $(find "$r/mnt/SD0/normal" -name '*.avi' | sort) |
       tail -n1 | sed 's/.*last=\([0-9.]*\).*/\1/')
python3 -c "import sys; sys.exit(not float(sys.argv[1]) >= float(sys.argv[2]) + 90)" "$last" "$start" ||
  fail "the recording stopped at $last (start $start)"
n=$(check_final_recordings "$r")
echo "PASS ($n recordings)"
