#!/usr/bin/python3
"""Independent reading of NMEA sentences for the factory parser's tests, with Debian's pynmea2.

One sentence per input line; one output line per sentence: "BAD" when pynmea2 rejects it,
else "OK" followed by the epoch seconds of its date and time (calendar.timegm) when it carries
both, "-" when not, then latitude and longitude when present.
"""
import calendar
import datetime
import sys

import pynmea2


def describe(line):
    try:
        m = pynmea2.parse(line, check=True)
    except Exception:  # noqa: BLE001 - checksum or any other rejection
        return "BAD"
    out = ["OK"]
    stamp = None
    ts = getattr(m, "timestamp", None)
    if isinstance(m, pynmea2.types.talker.RMC) and m.datestamp and ts:
        stamp = datetime.datetime.combine(m.datestamp, ts)
    elif isinstance(m, pynmea2.types.talker.ZDA) and ts:
        stamp = datetime.datetime(int(m.year), int(m.month), int(m.day), ts.hour, ts.minute,
                                  ts.second, ts.microsecond)
    out.append("%.3f" % (calendar.timegm(stamp.timetuple()) + stamp.microsecond / 1e6)
               if stamp else "-")
    if getattr(m, "lat", None) and getattr(m, "lon", None):
        out.append("%.9f %.9f" % (m.latitude, m.longitude))
    return " ".join(out)


for raw in sys.stdin:
    print(describe(raw.rstrip("\r\n")), flush=True)
