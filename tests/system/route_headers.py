#!/usr/bin/env python3
"""Checks that the GPS fields of recorded frame headers follow the simulated route.

    route_headers.py SCENARIO BOARDD_LOG RECORDING...

The scenario (its `route` of two points, `speed` and `gps` actions) gives the route the car
drives; boardd's log names every second's report just before it is sent ("gps: sent UTC A
LAT,LON SPEED km/h" or "gps: sent UTC V"), on the scenario clock whose start
(`scenario.clock` beside the log) puts those times on the board's clock. A frame's time is
the board's clock when it was taken, which the recorder sets from the first fix of a fix
period: on the simulated board by whole seconds, back by the part of a second the report
came late. The frames are taken in file order, and a step back of their times puts the later
ones back on the clock of those before. Checked:
- boardd reported the route: one report per second while connected, from second 0, with the
  scenario's fix state, speed and the position reached along the route;
- every header carrying a GPS block names a fix report by its GPS time, sent before the frame
  was taken, and holds that report's speed in km/h, latitude, longitude and hemispheres;
- a header carries the newest fix report sent more than READ_LAG before its frame (the
  receiver's 1 s pacing is the reports'; the recorder only has to read them);
- once void reports have ended the fix (the recorder's 11 cycles: two void reports) or the
  receiver has been silent for 11 s, the header's block is empty (speed, latitude and
  longitude 0); until then it may hold the last fix.
The exit status says whether all held; the first failures are printed.
"""
import math
import os
import re
import sys
import time

from fsh_chunks import FSH_START_CODE, tx_chunks, unpack

READ_LAG = 1.5  # s: from a report's sending to the frames that must carry it
START_SLACK = 4.0  # s: the recorder opens the receiver's port after its start-up
LOG_MS = 0.002  # s: the log's and the frames' times are cut to the millisecond
VOID_REPORTS = 2  # void reports that end a fix (11 cycles, two per sentence)
SILENCE = 11.0  # s: a silent receiver ends it after 11 one-second time-outs
SPEED_TOL = 0.1  # km/h: the receiver sends knots with one decimal
# A frame's time is the board's clock, which holds local time (zone 83, UTC+9); the reports'
# times are the receiver's UTC.
ZONE = 9 * 3600
POS_TOL = 2e-5  # degrees: NMEA's 1e-4 minutes and a float's 24 bits at 180 degrees
EARTH_RADIUS = 6371000.0


def scenario_seconds(text):
    m = re.fullmatch(r"([0-9.]+)(ms|s|m)", text)
    if not m:
        raise ValueError(f"time {text}")
    return float(m.group(1)) * {"ms": 0.001, "s": 1.0, "m": 60.0}[m.group(2)]


class Scenario:
    def __init__(self, path):
        self.speeds = [(0.0, 0.0)]  # (time, km/h), in time order
        self.fix = [(0.0, True)]
        self.link = [(0.0, True)]
        self.route = None
        actions = []
        for n, line in enumerate(open(path), 1):
            words = line.split("#")[0].split()
            if not words:
                continue
            if words[0] != "at" or len(words) < 3:
                raise ValueError(f"{path}:{n}: {line.strip()}")
            actions.append((scenario_seconds(words[1]), n, words[2], words[3:]))
        for t, _, action, args in sorted(actions):
            if action == "speed":
                self.speeds.append((t, float(args[0])))
            elif action == "route":
                if len(args) != 2:
                    raise ValueError("the check knows straight routes of two points only")
                self.route = [tuple(float(v) for v in p.split(",")) for p in args]
            elif action == "gps" and args[0] in ("fix", "nofix"):
                self.fix.append((t, args[0] == "fix"))
            elif action == "gps" and args[0] in ("connect", "disconnect"):
                self.link.append((t, args[0] == "connect"))
        if not self.route:
            raise ValueError("the scenario needs a route")

    @staticmethod
    def _at(changes, t):
        value = changes[0][1]
        for when, v in changes:
            if when <= t:  # an action at a report's second comes before the report
                value = v
        return value

    def speed(self, t):
        return self._at(self.speeds, t)

    def has_fix(self, t):
        return self._at(self.fix, t)

    def connected(self, t):
        return self._at(self.link, t)

    def meters(self, t):
        """Distance driven by scenario time t."""
        d = 0.0
        for i, (when, kmh) in enumerate(self.speeds):
            end = self.speeds[i + 1][0] if i + 1 < len(self.speeds) else math.inf
            if when >= t:
                break
            d += kmh / 3.6 * (min(end, t) - when)
        return d

    def position(self, t):
        # The route's local flat approximation, as boardd drives it.
        (lat0, lon0), (lat1, lon1) = self.route
        dy = math.radians(lat1 - lat0) * EARTH_RADIUS
        dx = math.radians(lon1 - lon0) * EARTH_RADIUS * math.cos(math.radians((lat0 + lat1) / 2))
        length = math.hypot(dx, dy)
        d = self.meters(t)
        if d >= length:
            raise ValueError("the car reaches the route's end: make the route longer")
        f = d / length if length else 0.0
        return lat0 + (lat1 - lat0) * f, lon0 + (lon1 - lon0) * f


REPORT = re.compile(r"^\[\s*(\d+)\.(\d{3})\] gps: sent (\d+) (?:A (\S+),(\S+) (\S+) km/h|V)$")


def read_reports(path):
    """{utc: (scenario time logged, fix, lat, lon, km/h)} from boardd's log."""
    out = {}
    for line in open(path, errors="replace"):
        m = REPORT.match(line.rstrip("\n"))
        if not m:
            continue
        t = int(m.group(1)) + int(m.group(2)) / 1000.0
        fix = m.group(4) is not None
        vals = [float(m.group(i)) for i in (4, 5, 6)] if fix else [None] * 3
        out[int(m.group(3))] = (t, fix, *vals)
    return out


class Checker:
    def __init__(self):
        self.failures = []

    def fail(self, text):
        self.failures.append(text)


def check_reports(sc, reports, c):
    """boardd's reports against the scenario; returns them as a list by scenario second."""
    if not sc.connected(0):
        raise ValueError("the check needs the receiver connected at 0 s")
    epoch = min(reports)  # the report of second 0
    last = max(reports) - epoch
    by_second = []
    for k in range(0, last + 1):
        r = reports.get(epoch + k)
        by_second.append(r)
        if not sc.connected(k):
            if r:
                c.fail(f"second {k}: a report while disconnected")
            continue
        if not r:
            c.fail(f"second {k}: no report")
            continue
        _, fix, lat, lon, kmh = r
        if fix != sc.has_fix(k):
            c.fail(f"second {k}: report fix={fix}, scenario fix={sc.has_fix(k)}")
        if fix:
            want_lat, want_lon = sc.position(k)
            if abs(kmh - sc.speed(k)) > 0.05:
                c.fail(f"second {k}: reported {kmh} km/h, scenario {sc.speed(k)}")
            if abs(lat - want_lat) > 2e-6 or abs(lon - want_lon) > 2e-6:
                c.fail(f"second {k}: reported {lat},{lon}, route {want_lat:.6f},{want_lon:.6f}")
    return epoch, by_second


def empty(h):
    return h["speed"] == 0 and h["lati"] == 0 and h["longi"] == 0


def check_block(where, h, reports, epoch, c):
    """A set header against the report its GPS time names; that report's second, or None."""
    r = reports.get(h["gps_time"])
    if not r or not r[1]:
        c.fail(f"{where}: GPS time {h['gps_time']} names no fix report")
        return None
    k = h["gps_time"] - epoch
    _, _, lat, lon, kmh = r
    if abs(h["speed"] - kmh) > SPEED_TOL:
        c.fail(f"{where}: speed {h['speed']:.3f}, the report of {k} s has {kmh} km/h")
    if abs(h["lati"] - lat) > POS_TOL or abs(h["longi"] - lon) > POS_TOL:
        c.fail(f"{where}: position {h['lati']:.6f},{h['longi']:.6f}, "
               f"the report of {k} s has {lat},{lon}")
    if h["dir_lati"] != (1 if lat >= 0 else 0) or h["dir_long"] != (1 if lon >= 0 else 0):
        c.fail(f"{where}: hemispheres {h['dir_lati']}/{h['dir_long']} for {lat},{lon}")
    return k


def scenario_start(log_path):
    """The board clock's reading (before any set) at scenario time 0, from `scenario.clock`
    (CLOCK_MONOTONIC nanoseconds of time 0, then the clock's factor) beside boardd's log."""
    words = open(os.path.join(os.path.dirname(log_path), "scenario.clock")).read().split()
    if float(words[1]) != 1.0:
        raise ValueError("the check needs the scenario clock at its real pace")
    return int(words[0]) / 1e9 + time.time() - time.monotonic()


def frame_times(headers):
    """The frames' times (in capture order) on the clock before the recorder's sets: where the
    time steps back, the step (whole seconds) is added to it and all after it."""
    out, shift, prev = [], 0, None
    for h in headers:
        t = h["time"] + shift
        if prev is not None and t < prev:
            step = math.ceil(prev - t)
            shift += step
            t += step
        out.append(t)
        prev = t
    return out, shift


def check_channel(ch, headers, reports, epoch, by_second, start, c):
    # Scenario time 0 on the clock of the frames' times, less the receiver's epoch (its first
    # report's time is a whole second of the same clock, taken as boardd started).
    offset = start - ZONE - epoch
    sent = [r[0] + offset if r else None for r in by_second]
    times, stepped = frame_times(headers)
    times = [t - ZONE - epoch for t in times]
    first_set = next((i for i, h in enumerate(headers) if not empty(h)), len(headers))
    speeds = set()
    counts = {"fresh": 0, "held": 0, "empty after void reports": 0, "empty after silence": 0}
    for i, (h, s) in enumerate(zip(headers, times)):
        where = f"ch {ch} frame at {s:.3f} s"
        if h["start_code"] != FSH_START_CODE:
            c.fail(f"{where}: start code {h['start_code']:#x}")
            continue
        k = None if empty(h) else check_block(where, h, reports, epoch, c)
        if k is not None:
            speeds.add(round(by_second[k][4]))
            if sent[k] > s + LOG_MS:
                c.fail(f"{where}: carries the report of {k} s, sent at {sent[k]:.3f} s")
        if s < START_SLACK or i < first_set:
            continue  # the recorder has not read the receiver yet
        # The reports surely read by now (sent READ_LAG before the frame) and those that may be.
        sure = [j for j, t in enumerate(sent) if t is not None and t <= s - READ_LAG]
        if not sure:
            continue
        a = sure[-1]
        maybe = [j for j, t in enumerate(sent) if t is not None and a < j and t <= s + LOG_MS]
        last_fix = max((j for j in range(a + 1) if by_second[j] and by_second[j][1]), default=-1)
        voids = sum(1 for j in range(last_fix + 1, a + 1) if by_second[j])
        silent = s - sent[a]  # the time-outs count from the last line read
        fix_now = by_second[a][1] and silent < SILENCE - 0.2
        if fix_now and all(by_second[j][1] for j in maybe):
            # Fixes keep coming (or have just stopped): the newest one read.
            if k is None or k < a:
                c.fail(f"{where}: carries {'nothing' if k is None else f'the report of {k} s'}, "
                       f"the report of {a} s was sent {s - sent[a]:.2f} s before")
            elif silent > 1 + READ_LAG:
                counts["held"] += 1  # a silent receiver's last fix
                continue
            counts["fresh"] += 1
            continue
        # The fix is going or gone: the last one may be held until the loss, then nothing, unless
        # a new fix report may have been read.
        lost = voids >= VOID_REPORTS or (by_second[a][1] and silent >= SILENCE + 1.5)
        newer = {j for j in maybe if by_second[j][1]}
        if k is None:
            counts["empty after void reports" if voids else "empty after silence"] += 1
        elif k == last_fix and not lost:
            counts["held"] += 1
        elif k not in newer:
            state = f"{voids} void reports" if voids else f"{silent:.1f} s of silence"
            c.fail(f"{where}: after {state} since the fix of {last_fix} s, the block of {k} s")
    print(f"ch {ch}: {len(headers)} headers, " + ", ".join(f"{n} {w}" for w, n in counts.items())
          + f"; speeds {sorted(speeds)} km/h; second 0 at +{offset:.3f} s, "
          f"the clock set back {stepped} s")
    return speeds, counts


def main():
    if len(sys.argv) < 4:
        print(__doc__.splitlines()[2].strip(), file=sys.stderr)
        return 2
    sc = Scenario(sys.argv[1])
    start = scenario_start(sys.argv[2])
    reports = read_reports(sys.argv[2])
    c = Checker()
    if not reports:
        print("FAIL: no GPS reports in boardd's log")
        return 1
    epoch, by_second = check_reports(sc, reports, c)
    by_ch = {}
    for path in sorted(sys.argv[3:]):
        for _, raw in tx_chunks(path):
            h = unpack(raw)
            by_ch.setdefault(h["ch"], []).append(h)
    if 0 not in by_ch:
        c.fail("no front-camera headers")
    for ch, headers in sorted(by_ch.items()):  # each in capture order
        speeds, counts = check_channel(ch, headers, reports, epoch, by_second, start, c)
        want = {round(v) for _, v in sc.speeds}
        if not want <= speeds:
            c.fail(f"ch {ch}: speeds {sorted(want - speeds)} km/h never in a header")
        # A second of frames at least in each state the scenario brings about.
        needed = ["fresh"]
        if not all(on for _, on in sc.fix):
            needed.append("empty after void reports")
        if not all(on for _, on in sc.link):
            needed.append("empty after silence")
        for what in needed:
            if counts[what] < 30:
                c.fail(f"ch {ch}: {counts[what]} headers {what}")
    for f in c.failures[:20]:
        print("FAIL:", f)
    if len(c.failures) > 20:
        print(f"... {len(c.failures) - 20} more failures")
    return 1 if c.failures else 0


sys.exit(main())
