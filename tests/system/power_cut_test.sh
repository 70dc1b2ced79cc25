#!/usr/bin/env bash
# Power loss in the middle of a normal file (kill -9 of dravix), then a restart: the start-up
# repair rebuilds the unfinished file's index and gives it its final name; what it holds ends
# at most a second before the newest front frame the cameras had handed the recorder (the
# simulated encoder's unit record): a busy PC encodes late, which the recorder cannot help.
set -euo pipefail
export ZR_UI=dashui  # the product: the recorder runs under dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp cut

r=$tmp/root
printf 'at 0s scene road\nat 0s speed 60\n' > "$tmp/drive.scn"
ZR_VPU_RECORD=$tmp/units.bin "$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds 120 >"$tmp/out" 2>&1 &
run=$!
# The recorder's log is block-buffered: watch the card instead.
open=""
writing() {
  [ -s "$r/run/dravix.pid" ] &&
    open=$(find "$r/mnt/SD0/normal" -name '*-normal.avi' -size +1M 2>/dev/null | head -1 || true) &&
    [ -n "$open" ]
}
wait_until 60 writing || true
[ -n "$open" ] || fail "no normal file is being written"
sleep 20
cut=$(date +%s.%N)
kill -9 "$(cat "$r/run/dravix.pid")"
wait "$run" || true
run=""
open=$(basename "$open")
[ -e "$r/mnt/SD0/normal/$open" ] || fail "no unfinished file after the cut"

cp "$(recorder_log "$r")" "$tmp/dravix-first.log"
"$src/board/run" --root "$r" --seconds 5 >"$tmp/out2" 2>&1 || fail "restart failed"
final=${open/-normal/_normal}
grep -aqF "Recovery OK : $r/mnt/SD0/normal/$final" "$(recorder_log "$r")" || fail "not repaired"
[ ! -e "$r/mnt/SD0/normal/$open" ] || fail "the open name is still there"
p=$r/mnt/SD0/normal/$final
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$p" | tr '\n' ' ')
[ "$streams" = "video video audio data " ] || fail "streams $streams"
ffmpeg -v error -i "$p" -map 0:v:0 -f null - 2>"$tmp/decode" || fail "ffmpeg cannot read it"
line=$(python3 "$src/tests/system/recording_times.py" "$p")
last=$(echo "$line" | sed 's/.*last=\([0-9.]*\).*/\1/')
newest=$(python3 "$src/tests/system/recording_times.py" --units "$tmp/units.bin")
lost=$(python3 -c "print(round($newest - $last, 3))")
echo "$line; cut at $cut, the newest frame handed over at $newest: lost $lost s"
python3 -c "import sys; sys.exit(not ($lost <= 1.0))" || fail "lost $lost s"
echo "PASS"
