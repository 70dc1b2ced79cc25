#!/usr/bin/env python3
"""Checks that the GPS fields of recorded frame headers follow the simulated route.

    route_headers.py SCENARIO BOARDD_LOG RECORDING...

The scenario (its `route` of two points, `speed` and `gps` actions) gives the route the car
drives; boardd's log names every second's report ("gps: sent UTC A LAT,LON SPEED km/h" or
"gps: sent UTC V"). Checked:
- boardd reported the route: one report per second while connected, with the scenario's fix
  state, speed and the position reached along the route;
- every header carrying a GPS block names a fix report by its GPS time and holds that report's
  speed in km/h, latitude, longitude and hemispheres;
- while reports with a fix arrive, each header carries one at most PACING seconds old (the
  receiver's 1 s pacing and the reading);
- once a fix is lost (void reports, or a silent receiver) the header's block is empty (speed,
  latitude and longitude 0) after the recorder's loss delay; before that it may hold the last
  fix.
The exit status says whether all held; the first failures are printed.
"""
import math
import re
import sys

from fsh_chunks import FSH_START_CODE, tx_chunks, unpack

PACING = 2.5  # s: reports come once a second; one may be in flight
START_SLACK = 4.0  # s: the recorder opens the receiver's port after its start-up
LOSS_VOID = 3.0  # s: void reports end the fix after 11 cycles (two per sentence)
LOSS_SILENT = 13.0  # s: a silent receiver ends it after 11 one-second time-outs
SPEED_TOL = 0.1  # km/h: the receiver sends knots with one decimal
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

    def periods(self, end):
        """(start, end, kind) over [0, end): kind "fix", "void" or "silent"."""
        cuts = sorted({0.0, end} | {t for t, _ in self.fix + self.link if t < end})
        out = []
        for a, b in zip(cuts, cuts[1:]):
            kind = "silent" if not self.connected(a) else "fix" if self.has_fix(a) else "void"
            if out and out[-1][2] == kind:
                out[-1] = (out[-1][0], b, kind)
            else:
                out.append((a, b, kind))
        return out


REPORT = re.compile(r"^\[\s*(\d+)\.(\d{3})\] gps: sent (\d+) (?:A (\S+),(\S+) (\S+) km/h|V)$")


def read_reports(path):
    """{utc: (scenario second, fix, lat, lon, km/h)} from boardd's log."""
    out = {}
    for line in open(path, errors="replace"):
        m = REPORT.match(line.rstrip("\n"))
        if not m:
            continue
        k = int(m.group(1)) + int(m.group(2)) / 1000.0
        fix = m.group(4) is not None
        vals = [float(m.group(i)) for i in (4, 5, 6)] if fix else [None] * 3
        out[int(m.group(3))] = (k, fix, *vals)
    return out


class Checker:
    def __init__(self):
        self.failures = []

    def fail(self, text):
        self.failures.append(text)


def check_reports(sc, reports, c):
    """boardd's reports against the scenario; returns the GPS epoch (UTC of second 0)."""
    epochs = {utc - round(k) for utc, (k, *_) in reports.items()}
    if len(epochs) != 1:
        c.fail(f"reports are not one per scenario second: epochs {sorted(epochs)}")
        return None
    epoch = epochs.pop()
    last = max(reports) - epoch
    for k in range(0, last + 1):
        r = reports.get(epoch + k)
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
    return epoch


def empty(h):
    return h["speed"] == 0 and h["lati"] == 0 and h["longi"] == 0


def check_channel(ch, headers, sc, reports, epoch, c):
    end = max(h["time"] for h in headers) - epoch + 1
    periods = sc.periods(end)
    speeds, max_age, counts = set(), 0.0, {"fix": 0, "held": 0, "empty": 0}
    for h in headers:
        s = h["time"] - epoch
        where = f"ch {ch} frame at {s:.3f} s"
        if h["start_code"] != FSH_START_CODE:
            c.fail(f"{where}: start code {h['start_code']:#x}")
            continue
        start, stop, kind = next(p for p in periods if p[0] <= s < p[1])
        first = start == 0
        r = None
        if not empty(h):
            r = reports.get(h["gps_time"])
            if not r or not r[1]:
                c.fail(f"{where}: GPS time {h['gps_time']} names no fix report")
                continue
            k, _, lat, lon, kmh = r
            if abs(h["speed"] - kmh) > SPEED_TOL:
                c.fail(f"{where}: speed {h['speed']:.3f}, the report at {k:.0f} s has {kmh} km/h")
            if abs(h["lati"] - lat) > POS_TOL or abs(h["longi"] - lon) > POS_TOL:
                c.fail(f"{where}: position {h['lati']:.6f},{h['longi']:.6f}, "
                       f"the report at {k:.0f} s has {lat},{lon}")
            if h["dir_lati"] != (1 if lat >= 0 else 0) or h["dir_long"] != (1 if lon >= 0 else 0):
                c.fail(f"{where}: hemispheres {h['dir_lati']}/{h['dir_long']} for {lat},{lon}")
            speeds.add(round(kmh))
        if kind == "fix":
            if s < start + (START_SLACK if first else PACING):
                continue  # the first report of the period may not be read yet
            if r is None:
                c.fail(f"{where}: no GPS block while the receiver has a fix")
                continue
            age = s - (h["gps_time"] - epoch)
            max_age = max(max_age, age)
            if not -0.2 <= age <= PACING:
                c.fail(f"{where}: carries the report of {h['gps_time'] - epoch} s ({age:.1f} s old)")
            counts["fix"] += 1
            continue
        # Without a fix: the last fix may be held until the loss is declared, then nothing.
        held = max((u for u, v in reports.items() if v[1] and v[0] < start), default=None)
        loss = LOSS_VOID if kind == "void" else LOSS_SILENT
        if r is not None:
            if h["gps_time"] != held or s >= start + loss:
                c.fail(f"{where}: {kind} receiver since {start:.0f} s, but the block of "
                       f"{h['gps_time'] - epoch} s")
            counts["held"] += 1
        else:
            counts["empty"] += 1
    print(f"ch {ch}: {len(headers)} headers, {counts['fix']} fresh ({max_age:.2f} s oldest), "
          f"{counts['held']} held, {counts['empty']} empty; speeds {sorted(speeds)} km/h")
    return speeds, counts


def main():
    if len(sys.argv) < 4:
        print(__doc__.splitlines()[2].strip(), file=sys.stderr)
        return 2
    sc = Scenario(sys.argv[1])
    reports = read_reports(sys.argv[2])
    c = Checker()
    if not reports:
        print("FAIL: no GPS reports in boardd's log")
        return 1
    epoch = check_reports(sc, reports, c)
    by_ch = {}
    for path in sorted(sys.argv[3:]):
        for _, raw in tx_chunks(path):
            h = unpack(raw)
            by_ch.setdefault(h["ch"], []).append(h)
    if epoch is not None:
        if 0 not in by_ch:
            c.fail("no front-camera headers")
        for ch, headers in sorted(by_ch.items()):
            headers.sort(key=lambda h: h["time"])
            speeds, counts = check_channel(ch, headers, sc, reports, epoch, c)
            want = {round(v) for _, v in sc.speeds}
            if not want <= speeds:
                c.fail(f"ch {ch}: speeds {sorted(want - speeds)} km/h never in a header")
            if counts["fix"] < 30 or counts["empty"] < 30:
                c.fail(f"ch {ch}: too few headers with a fresh fix or after a loss: {counts}")
    for f in c.failures[:20]:
        print("FAIL:", f)
    if len(c.failures) > 20:
        print(f"... {len(c.failures) - 20} more failures")
    return 1 if c.failures else 0


sys.exit(main())
