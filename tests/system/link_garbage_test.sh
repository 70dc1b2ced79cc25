#!/usr/bin/env bash
# The message link under dashui and dravix when a local program puts garbage on it: unlisted
# codes, arguments out of range, a text without its zero, records of the wrong size, to every
# receiving thread of both programs. Both go on: the recording splits into its next file, the
# UI's receiving thread still takes notices, and the run closes its files at the end.
set -euo pipefail
export ZR_UI=dashui
run=
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp garbage
printf 'at 0s scene road\nat 0s speed 50\n' >"$tmp/drive.scn"
r=$tmp/root
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds 400 --headless \
  >"$tmp/out" 2>&1 &
run=$!
ready() { grep -aqF "MSG_UI_REC_READY" "$r/run/dashui.log" 2>/dev/null && [ -s "$r/run/dravix.pid" ]; }
wait_until 90 ready || { cat "$tmp/out" >&2; fail "the recorder never got ready"; }
pid=$(cat "$r/run/dravix.pid")
nsenter --ipc -t "$pid" python3 "$src/tests/system/link_garbage.py" 2>"$tmp/send.err" ||
  nsenter --user --preserve-credentials --ipc -t "$pid" python3 \
    "$src/tests/system/link_garbage.py" 2>>"$tmp/send.err" ||
  { cat "$tmp/send.err"; echo "SKIP: cannot reach the board's message queue"; exit 0; }
before=$(ls "$r/mnt/SD0/normal")
# The recording goes on into its next file (a minute on), then the run ends. NAME: a file that
# was not there (under either of its names) when the garbage came.
new_file() {
  local f
  for f in "$r/mnt/SD0/normal"/*${1:-}; do
    [ -e "$f" ] || continue
    f=$(basename "$f")
    grep -qxF "${f/_normal.avi/-normal.avi}" <<<"$before" ||
      grep -qxF "${f/-normal.avi/_normal.avi}" <<<"$before" || return 0
  done
  return 1
}
wait_until 240 new_file || true
sleep 5  # a recording of less than a second is not kept
kill -TERM "$run"  # the launcher closes the recorder as at the end of its time
wait "$run" || { cat "$tmp/out" >&2; fail "board/run failed"; }
run=
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }
log=$r/run/dashui.log

# The garbage arrived: the recorder dropped the odd-sized records and refused the ranges.
grep -aqF "dropped a record of type 200" "$log" || fail "the recorder saw no odd-sized record"
grep -aqF "code 2003: value 98 outside 0..97, ignored" "$log" || fail "no range check seen"
grep -aqF "not a recording on the card" "$log" || fail "the path without its zero was not refused"
# Nothing died on it: the same recorder ran to the end and split its recording after it.
[ "$(cat "$r/run/dravix.pid")" = "$pid" ] || fail "the recorder was started again"
grep -aq "Dravix Process Died" "$log" && fail "the recorder died"
new_file _normal.avi || { ls -l "$r/mnt/SD0/normal" >&2; fail "no recording began after the garbage"; }
# The UI's receiving thread went through all of it: the last record, a notice it logs, came.
grep -aqF "MSG_UI_REC_RESTART_CFM" "$log" || fail "the UI's receiving thread stopped in the garbage"
echo "both programs took the garbage and went on recording; PASS"
