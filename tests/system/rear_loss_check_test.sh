#!/usr/bin/env bash
# The rear-camera check of the recording scenarios (recording_times.py --rear-loss, used by
# check_two_camera_recording) on small made-up recordings: it passes the loss the writers'
# rules give at a file change (the rest of one rear group, however long that group took on a
# busy machine, as in a CI run where the rear ran at 10 fps) and fails a larger one.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp rearloss
cd "$tmp"
python3 - "$src/tests/system" <<'PY'
import os, struct, subprocess, sys

check = os.path.join(sys.argv[1], "recording_times.py")


def stream(start, step, n, gop=30):
    """(time, key, fc, seq) of n frames from start, step seconds apart (a list: a slower
    stretch is given as (from, step) pairs)."""
    steps = step if isinstance(step, list) else [(start, step)]
    out, t = [], start
    for i in range(n):
        out.append((round(t, 3), i % gop == 0, i % gop, i % 256))
        t += [s for f, s in steps if f <= t][-1]
    return out


def write(name, front, rear):
    chunks = sorted([(f[0], 0, f) for f in front] + [(r[0], 1, r) for r in rear])
    with open(name, "wb") as out:
        out.write(b"RIFF".ljust(2048, b"\0"))
        for _, ch, (t, key, fc, seq) in chunks:
            h = bytearray(72)
            struct.pack_into("<I", h, 0, 0x1FF)
            h[7], h[8] = seq, ch
            struct.pack_into("<I", h, 12, int(t))
            struct.pack_into("<H", h, 26, int(round((t - int(t)) * 1000)))
            h[28], h[29] = (1 if key else 0) | 30 << 2, fc << 2
            out.write(b"03tx" if ch == 0 else b"04tx")
            out.write(struct.pack("<I", 72) + bytes(h))


def within(s, a, b):
    return [f for f in s if a <= f[0] <= b]


def from_key(s, a, b):
    """The frames of s in [a, b] from the first key frame on (what a writer keeps)."""
    s = within(s, a, b)
    k = next(i for i, f in enumerate(s) if f[1])
    return s[k:]


front = stream(100.0, 1 / 30, 30 * 40)
# The rear runs at 30 fps, but at 10 fps for one group from 133 s (a starved capture thread):
# that group spans 3 s.
rear = stream(100.0, [(100.0, 1 / 30), (132.99, 0.1), (135.95, 1 / 30)], 30 * 38)
fails = 0
cases = [
    # name, front span, rear frames, expected exit status
    ("first", (100.0, 110.0), from_key(rear, 100.0, 110.0), 0),
    ("event", (109.5, 134.5), from_key(rear, 109.5, 134.5), 0),
    # after the event: the rear's next key frame is 2 s after the front's start
    ("after", (134.0, 140.0), from_key(rear, 134.0, 140.0), 0),
    # a key frame lost too: the rear starts a group later than the rules allow
    ("lost", (134.0, 140.0), from_key([f for f in within(rear, 134.0, 140.0)
                                       if f[0] > 136.1], 134.0, 140.0), 1),
    # the rear's last second is missing at the file's end
    ("tail", (110.0, 120.0), from_key(within(rear, 110.0, 118.5), 110.0, 120.0), 1),
]
for name, (a, b), r, _ in cases:
    write(name + ".avi", within(front, a, b), r)
for name, _, _, want in cases:
    others = ["first.avi", "event.avi"] if name != "first" else []
    p = subprocess.run([sys.executable, check, "--rear-loss", name + ".avi"] + others,
                       capture_output=True, text=True)
    print(f"{name}: {p.stdout.strip()} (exit {p.returncode})")
    if p.returncode != want:
        print(f"  expected exit {want}")
        fails += 1
# Without the run's other files the group is the file's own, which the slow one is not in.
p = subprocess.run([sys.executable, check, "--rear-loss", "after.avi"], capture_output=True)
if p.returncode != 1:
    print("after.avi alone: the 3 s loss passed against its own 1 s groups")
    fails += 1
sys.exit(fails)
PY
echo PASS
