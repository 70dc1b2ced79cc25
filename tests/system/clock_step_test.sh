#!/usr/bin/env bash
# A wall-clock step of an hour in the middle of an event's window (as a GPS time set would do
# on the board): the event file open at the step ends, and the event starts again, so the rest
# of the window is recorded in an event file whose frames carry the stepped time.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp clockstep

impact=20 step_at=30 step=3600 post=30
cat >"$tmp/drive.scn" <<SCN
at 0s scene road
at 0s speed 60
at ${impact}s impact 2.5g
at ${step_at}s clock-step +${step}
SCN
"$src/board/run" --root "$tmp/root" --scenario "$tmp/drive.scn" --seconds 75 --headless \
  >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "board/run failed"; }
r=$tmp/root
grep -aqF "run ended:    time; dravix exited (status 0)" "$tmp/out" || { cat "$tmp/out" >&2; fail "run"; }
grep -aq "System time has been changed" "$r/run/dravix.log" || fail "the recorder saw no clock step"

python3 - "$r" "$src/tests/system" "$impact" "$step_at" "$step" "$post" <<'PY'
import glob, os, sys, time

root, lib = sys.argv[1], sys.argv[2]
impact, step_at, step, post = map(float, sys.argv[3:])
sys.path.insert(0, lib)
from fsh_chunks import tx_chunks, unpack

def front_times(path):
    return [unpack(h)["time"] for cid, h in tx_chunks(path) if cid in (b"03tx", b"02tx")]

def fail(msg):
    sys.exit("FAIL: " + msg)

# Scenario second 0 on the PC's wall clock: boardd publishes its start on the monotonic clock.
t0_ns = int(open(os.path.join(root, "run/scenario.clock")).read().split()[0])
start = time.time() - (time.clock_gettime(time.CLOCK_MONOTONIC) - t0_ns / 1e9)

events = sorted(glob.glob(os.path.join(root, "mnt/SD0/event/*_event.avi")))
spans = []
for p in events:
    t = front_times(p)
    if t:
        spans.append((os.path.basename(p), t[0] - start, t[-1] - start))
print("event files (scenario seconds, stepped frames +%d s):" % step,
      ["%s %.2f..%.2f" % s for s in spans])
before = [s for s in spans if s[1] < impact and s[2] < step_at + 2]
after = [s for s in spans if s[1] > step_at + step - 2]
if not before:
    fail("no event file of the impact before the step")
if not after:
    fail("no event file holds frames after the clock step: the rest of the window was lost")
# The restarted event records (at least) the rest of the window, on the stepped clock.
end = max(s[2] for s in after) - step
if end < impact + post - 2:
    fail("the event after the step ends at %.2f s, before the window's end %.0f s"
         % (end, impact + post))
PY
echo "PASS"
