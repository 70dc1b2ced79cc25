#!/usr/bin/env bash
# Playback at the speed it was recorded at: a recording made while driving is played back (the
# UI's 2042) while the cameras go on recording, and it takes as long as its frames span; the
# live cameras must not push the decoder ahead (it once played 2.6 times too fast).
set -euo pipefail
run=
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp play
printf 'at 0s scene road\nat 0s speed 60\n' >"$tmp/drive.scn"
r=$tmp/root
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds 35 --headless >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" >&2; fail "recording run failed"; }
f=$(find "$r/mnt/SD0/normal" -name '*_normal.avi' | sort | head -1)
[ -n "$f" ] || fail "no recording to play"
span=$(python3 "$src/tests/system/recording_times.py" "$f" | sed -n 's/.* span=\([0-9.]*\)$/\1/p')
secs=${span%.*}
[ "$secs" -ge 15 ] || fail "the recording spans only $span s"

# The recorder keeps its card; the second run plays the file as soon as the UI peer is set up.
rm -f "$r/run/uipeer.log" "$r/run/dravix.pid"
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds $((secs * 2 + 30)) --headless \
  >"$tmp/out2" 2>&1 &
run=$!
wait_until 60 peer_ready "$r" || fail "the recorder never got ready"
rel=/mnt/SD0/normal/$(basename "$f")
recorder_send "$r" 2042 "$rel" || { cat "$tmp/send.err"; echo "SKIP: cannot reach the board's message queue"; exit 0; }
start=$(date +%s.%N)
wait_until $((secs * 3 / 2 + 25)) grep -qF "recv 2045 " "$r/run/uipeer.log" || true
end=$(date +%s.%N)
grep -qF "recv 2045 " "$r/run/uipeer.log" || fail "the playback never reached the end of the file"
recorder_send "$r" 2046 || true
wait "$run" || { cat "$tmp/out2" >&2; fail "playback run failed"; }
run=
grep -qF "dravix exited (status 0)" "$tmp/out2" || { cat "$tmp/out2" >&2; fail "recorder not closed"; }
# A busy machine may play slower; never faster than the frames were taken.
python3 -c "import sys; s, a, b = map(float, sys.argv[1:]); sys.exit(not (b - a >= 0.9 * s))" \
  "$span" "$start" "$end" ||
  fail "a recording spanning $span s played in $(python3 -c "print(round($end - $start, 1))") s"
echo "a recording spanning $span s played in $(python3 -c "print(round($end - $start, 1))") s; PASS"
