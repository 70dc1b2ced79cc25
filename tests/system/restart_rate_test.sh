#!/usr/bin/env bash
# Frame rates set while driving take effect at the capture restart with the current parameters
# (the UI's 2007 with 0), and both cameras go on being recorded: the front camera's 15 fps with
# the restart sent while the cameras record, then the rear camera's after a recording stop.
# (Both restarts once kept the old rate in the encoder, and the recorder, which keeps only
# units of the set rate, dropped every picture of the changed camera.)
set -euo pipefail
run=
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp rate
printf 'at 0s scene road\nat 0s speed 60\n' >"$tmp/drive.scn"
r=$tmp/root
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds 75 --headless >"$tmp/out" 2>&1 &
run=$!
recording() {
  [ -s "$r/run/dravix.pid" ] && grep -qF "(settings complete)" "$r/run/uipeer.log" 2>/dev/null &&
    grep -qF "recording opened" "$tmp/out"
}
wait_until 60 recording || { cat "$tmp/out" >&2; fail "the recorder never recorded"; }
sleep 3  # a few seconds at 30 fps first
recorder_send "$r" 2017 "" 15 ||
  { cat "$tmp/send.err"; echo "SKIP: cannot reach the board's message queue"; exit 0; }
recorder_send "$r" 2007 "" 0 || fail "send: $(cat "$tmp/send.err")"
sleep 20  # then 20 s of the front camera at 15 fps
recorder_send "$r" 2005 "" 0 || fail "send: $(cat "$tmp/send.err")"
wait_until 30 grep -q '^recv 2006 ' "$r/run/uipeer.log" || fail "the recording stop was not confirmed"
recorder_send "$r" 2018 "" 15 || fail "send: $(cat "$tmp/send.err")"
recorder_send "$r" 2007 "" 0 || fail "send: $(cat "$tmp/send.err")"
wait "$run" || { cat "$tmp/out" >&2; fail "board/run failed"; }
run=
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }

mapfile -t files < <(find "$r/mnt/SD0/normal" -name '*_normal.avi' | sort)
[ "${#files[@]}" = 2 ] || { cat "$tmp/out" >&2; fail "normal files: ${files[*]}"; }
for f in "${files[@]}"; do check_two_camera_recording "$f"; done
# The first file: both cameras at 30 fps, then the front at 15 from the restart to the stop.
# The second: both at 15 from its start. A rate's frames are its encoder's (the header's
# rate), about as many as the rate gives over their span, or fewer on a busy machine.
PYTHONPATH="$src/tests/system" python3 - "${files[@]}" <<'PY' || fail "frame rates of the recordings"
import sys
from fsh_chunks import tx_chunks, unpack

def cameras(path):
    h = [(cid, unpack(b)) for cid, b in tx_chunks(path)]
    return [[f for cid, f in h if cid == want] for want in (b"03tx", b"04tx")]

def check(name, frames, rate):
    t = [f["time"] for f in frames]
    span = t[-1] - t[0] if len(t) > 1 else 0
    rates = sorted({f["fps"] for f in frames})
    print(f"{name}: {len(t)} frames over {span:.1f} s at {rates}")
    return rates == [rate] and span > 0 and 10 * span <= len(t) <= 1.2 * rate * span + 2

first, second = (cameras(p) for p in sys.argv[1:3])
front, rear = first
changed = next((i for i, f in enumerate(front) if f["fps"] == 15), None)
ok = changed is not None and changed > 0
if ok:
    ok &= check("first file: front before the restart", front[:changed], 30)
    ok &= check("first file: front after it", front[changed:], 15)
    ok &= check("first file: rear", rear, 30)
    # The front camera is recorded up to the stop, as the rear one is.
    ok &= front[-1]["time"] >= rear[-1]["time"] - 2
else:
    print("first file: no front frame at 15 fps", sorted({f["fps"] for f in front}))
ok &= check("second file: front", second[0], 15)
ok &= check("second file: rear", second[1], 15)
sys.exit(0 if ok else 1)
PY
echo "PASS"
