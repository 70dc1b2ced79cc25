#!/usr/bin/env bash
# dashui's live screen on the simulated board, timed (on demand, not in CI):
#  - tap to the changed LCD: a tap on the picture at 12 s switches to the clock view; the figure
#    is the time from boardd's release of the tap (the screen acts on the release, 80 ms after
#    the press) to the first panel image (run/lcd) that shows it;
#  - ignition off to the recorder's parking notice: the ignition goes off at 20 s; the figure is
#    the time to the UI's receipt of "parking" (2039), which includes the ignition debounce.
# Times are CLOCK_MONOTONIC: boardd's scenario clock (run/scenario.clock) and dashui's log stamps.
#   bench/live_bench.sh [RUNS]   (default 3)
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-3}
tmp=$(mktemp -d /tmp/zr-livebench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/scn" <<'SCN'
at 0s speed 40
at 12s touch 400 240
at 20s ignition off
SCN
for i in $(seq "$runs"); do
  r=$tmp/run-$i
  ZR_UI=dashui "$src/board/run" --root "$r" --scenario "$tmp/scn" --seconds 40 >"$tmp/out" 2>&1 &
  run=$!
  # The panel is watched from the moment of the press on.
  python3 - "$r" <<'PY' || true
import mmap, os, struct, sys, time
root = sys.argv[1]
clock = os.path.join(root, "run/scenario.clock")
deadline = time.monotonic() + 60
while not os.path.exists(clock) and time.monotonic() < deadline:
    time.sleep(0.01)
t0_ns, factor = open(clock).read().split()[:2]
press_ns = int(t0_ns) + int(12e9 / float(factor))
while time.clock_gettime_ns(time.CLOCK_MONOTONIC) < press_ns - 2_000_000:
    time.sleep(0.001)
f = open(os.path.join(root, "run/lcd"), "rb")
m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
w, h = struct.unpack_from("<II", m, 4)
points = [(x, y) for x in range(20, w, 40) for y in range(20, h, 40)]
def dark():
    n = 0
    for x, y in points:
        o = 16 + (y * w + x) * 3
        r, g, b = m[o], m[o + 1], m[o + 2]
        n += abs(r - 11) <= 12 and abs(g - 14) <= 12 and abs(b - 18) <= 12
    return n > 0.6 * len(points)
while time.clock_gettime_ns(time.CLOCK_MONOTONIC) < press_ns + 5_000_000_000:
    if dark():
        seen = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        open(os.path.join(root, "..", "tap-%s" % os.path.basename(root)), "w").write(
            "%d %d\n" % (press_ns, seen))
        break
    time.sleep(0.001)
PY
  wait "$run" || { cat "$tmp/out" >&2; exit 1; }
  python3 - "$r" "$tmp/tap-run-$i" "$i" <<'PY'
import os, re, sys
root, tapfile, i = sys.argv[1:]
t0_ns, factor = open(os.path.join(root, "run/scenario.clock")).read().split()[:2]
# boardd's own release time of the tap, in scenario seconds.
press, pressed = None, False
for l in open(os.path.join(root, "run/boardd.log")):
    pressed = pressed or "touch: press 400 240" in l
    mm = re.match(r"\[\s*([0-9.]+)\] touch: release", l)
    if mm and pressed and press is None:
        press = int(t0_ns) + int(float(mm.group(1)) * 1e9 / float(factor))
if os.path.exists(tapfile) and press:
    seen = int(open(tapfile).read().split()[1])
    print("run %s: tap to the changed LCD %.1f ms" % (i, (seen - press) / 1e6))
else:
    print("run %s: the LCD did not change within 5 s of the tap" % i)
off_ms = (int(t0_ns) + int(20e9 / float(factor))) // 1_000_000
got = None
for l in open(os.path.join(root, "run/dashui.log"), errors="replace"):
    mm = re.search(r"<<\s*(\d+)>> SystemMsgQ:threadMain:\d+\] MSG_UI_SWITCH_PARK_CFM", l)
    if mm:
        got = int(mm.group(1))
        break
if got is None:
    print("run %s: no parking notice after the ignition went off" % i)
else:
    print("run %s: ignition off to the parking notice %.0f ms" % (i, (got - off_ms % 1000000) % 1000000))
PY
done
