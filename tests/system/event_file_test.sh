#!/usr/bin/env bash
# Events on the simulated board, checked in the recordings themselves: after 90 s of quiet
# driving an impact gives one event file whose frame headers (the file's data stream) start at
# least the pre-event seconds before the impact and end the post-event seconds after it; the
# manual key, a tap on dashui's event button, then gives a manual file.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp evfile

impact=90 manual=135 pre=5 post=30
cat >"$tmp/drive.scn" <<SCN
at 0s scene road
at 0s speed 60
at ${impact}s impact 2.5g
at ${manual}s manual-event
SCN
"$src/board/run" --root "$tmp/root" --scenario "$tmp/drive.scn" --seconds 175 --headless \
  >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "board/run failed"; }
r=$tmp/root
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "run"; }
grep -qF "manual event key: a tap on rec" "$r/run/boardd.log" || fail "the key was not a tap"
n=$(grep -ac "Gsensor Triggered" "$(recorder_log "$r")" || true)
[ "$n" = 1 ] || fail "$n G-sensor triggers, not 1 (one impact in quiet driving)"

python3 - "$r" "$pre" "$post" "$(recorder_log "$r")" <<'PY'
import glob, os, struct, sys, time

root, pre, post = sys.argv[1], *map(float, sys.argv[2:4])
recorder_log = sys.argv[4]

def fail(msg):
    sys.exit("FAIL: " + msg)

# Scenario second 0 on the board's clock, which the frames' times read: boardd publishes its
# start on the monotonic clock, and the recorder's set from the GPS fix (run/clock.offset, made
# early in the run) moves the board's clock from the PC's by whole seconds.
t0_ns = int(open(os.path.join(root, "run/scenario.clock")).read().split()[0])
start = time.time() - (time.clock_gettime(time.CLOCK_MONOTONIC) - t0_ns / 1e9)
offset = os.path.join(root, "run/clock.offset")
start += int(open(offset).read()) if os.path.exists(offset) else 0
# When boardd made the shock (a busy machine makes it late) and the manual key, a tap on the
# live screen's button made once boardd finds it shown: scenario times of its log lines.
def logged(text):
    t = [float(l.split("]")[0].strip("[ ")) for l in open(os.path.join(root, "run/boardd.log"), errors="replace")
         if text in l]
    if not t:
        fail("no '%s' in boardd's log" % text)
    return t[0]

def frame_times(path):
    """Capture times (sec + msec) of the front camera's frame headers, in file order."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"AVI ":
        fail(path + ": not an AVI file")
    out = []
    def walk(pos, end):
        while pos + 8 <= end:
            cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
            if cid in (b"LIST", b"RIFF"):
                walk(pos + 12, min(pos + 8 + size, end))
            elif cid in (b"03tx", b"02tx") and size >= 72:
                h = data[pos + 8:pos + 8 + 72]
                if struct.unpack_from("<I", h, 0)[0] != 0x1FF:
                    fail(path + ": frame header without its start code")
                sec = struct.unpack_from("<I", h, 12)[0]
                msec = struct.unpack_from("<H", h, 26)[0]
                out.append(sec + msec / 1000.0)
            pos += 8 + size + (size & 1)
    walk(12, len(data))
    return out

def one(pattern):
    files = sorted(glob.glob(os.path.join(root, "mnt/SD0", pattern)))
    if len(files) != 1:
        fail("%d files for %s: %s" % (len(files), pattern, files))
    t = frame_times(files[0])
    if len(t) < 100:
        fail("%s: only %d frames" % (files[0], len(t)))
    return files[0], t[0], t[-1]

path, first, last = one("event/*_event.avi")
at = start + logged("gsensor: impact")
print("event file %s: %.2f s before the impact to %.2f s after" % (path, at - first, last - at))
# The pre-event seconds are all there.
if at - first < pre:
    fail("the event file starts %.2f s before the impact, not %d" % (at - first, pre))
# The window is kept in whole wall-clock seconds, so its end may come up to 1 s early.
if not (post - 1.2 <= last - at <= post + 3):
    fail("the event file ends %.2f s after the impact, not %d" % (last - at, post))
# The frames of the window's end second are written, and none after it.
ends = [int(l.rsplit(":", 1)[1]) for l in open(recorder_log, errors="replace")
        if ">>MSG_RECORD_EVENT_STOP: end time:" in l]
ends = [e for e in ends if e > 0]
if not ends or int(last) != ends[0]:
    fail("the event file's last frame %.3f is not in its end second %s" % (last, ends[:1]))

path, first, last = one("camcorder/*_manual.avi")
at = start + logged("manual event key: a tap on rec")
print("manual file %s: %.2f s before the key to %.2f s after" % (path, at - first, last - at))
if first > at or last - at < post - 2:
    fail("the manual file does not cover the key and its %d s" % post)
PY
echo "PASS"
