#!/usr/bin/python3
"""Independent reading of NMEA sentences for the parser tests, with Debian's pynmea2.

One sentence per input line; one output line per sentence: the kind ("RMC", "GSA", "OTHER",
"CHECKSUM", "ERROR") followed by key=value tokens for the values the sentence carries.
"""
import sys

import pynmea2


def describe(line):
    try:
        m = pynmea2.parse(line)
    except pynmea2.ChecksumError:
        return "CHECKSUM"
    except Exception:  # noqa: BLE001 - any other rejection
        return "ERROR"
    out = []
    if isinstance(m, pynmea2.types.talker.RMC):
        out.append("RMC")
        out.append("status=" + (m.status or "-"))
        if m.lat and m.lat_dir:
            out.append("lat=%.9f" % m.latitude)
        if m.lon and m.lon_dir:
            out.append("lon=%.9f" % m.longitude)
        if m.spd_over_grnd is not None:
            out.append("knots=%.6f" % float(m.spd_over_grnd))
        if m.datestamp and m.timestamp:
            out.append("date=" + m.datestamp.strftime("%Y-%m-%d"))
            out.append("time=" + m.timestamp.strftime("%H:%M:%S"))
    elif isinstance(m, pynmea2.types.talker.GSA):
        out.append("GSA")
        if m.mode_fix_type:
            out.append("fix=" + m.mode_fix_type)
        for k in ("pdop", "hdop", "vdop"):
            v = getattr(m, k)
            if v:
                out.append("%s=%s" % (k, v))
    else:
        out.append("OTHER")
    return " ".join(out)


for raw in sys.stdin:
    print(describe(raw.rstrip("\r\n")), flush=True)
