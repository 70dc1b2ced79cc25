#!/usr/bin/env python3
"""Sends what a confused or hostile local program may put on queue 4753: codes nobody lists,
arguments outside their ranges, a text without its terminating zero, records of the wrong size,
to the recorder's threads (types 100-1900) and to the UI (type 2000).

link_garbage.py; run it inside the board's IPC namespace (nsenter --ipc). Commands that change
what the recorder does on purpose (stop, restart, mode changes, close) are left out: the check
is that the rest leaves both programs recording and answering.
"""
import ctypes
import struct
import sys

libc = ctypes.CDLL(None, use_errno=True)
qid = libc.msgget(4753, 0o666)
if qid < 0:
    sys.exit("msgget: errno %d" % ctypes.get_errno())


def raw(mtype, payload):
    buf = ctypes.create_string_buffer(struct.pack("<q", mtype) + payload)
    if libc.msgsnd(qid, buf, len(payload), 0o4000) != 0:  # IPC_NOWAIT
        sys.exit("msgsnd: errno %d" % ctypes.get_errno())


def send(mtype, code, value=0, text=b"", spare=0):
    raw(mtype, struct.pack("<i64sii", code, text.ljust(64, b"\0")[:64], value, spare))


# The recorder's command loop: unknown codes, start-up-only codes, values out of range.
for code in (0, -1, 1, 99999, 606, 607, 2000, 2002, 2019, 2020, 2027, 2028, 2054, 7000):
    send(200, code, 0x7FFFFFFF)
for code, values in (
    (2003, (-1, 98, 1 << 30)),
    (2013, (-5, 6, 99)),
    (2014, (-1, 6, 99)),
    (2015, (-1, 5, 99)),
    (2016, (-1, 7)),
    (2017, (0, 29, 1000)),
    (2018, (-30, 31)),
    (2021, (-1, 3, 99)),
    (2023, (-1, 4, 7)),
    (2025, (-1, 2)),
    (2049, (-1, 101)),
    (7002, (-1, 4, 99)),
    (7003, (-1, 241, 100000)),
    (7004, (-1, 241)),
    (7005, (-1, 401)),
    (7006, (-1, 99999)),
    (7008, (-1, 2)),
    (7009, (-1, 2)),
    (7010, (-3, 11)),
    (7011, (-3, 99)),
):
    for v in values:
        send(200, code, v)
# Playback commands with nothing playing, and paths that are no recordings.
for code in (2043, 2046, 2047, 2048, 2041):
    send(200, code, -1)
send(200, 2042, 0, b"A" * 64)  # no terminating zero
send(200, 2042, 0, b"/mnt/SD0/../../etc/passwd")
send(200, 2042, 0, b"/mnt/SD0/normal/does-not-exist_c2_normal.avi")
send(200, 2042, 0, b"")
send(200, 2046, 0)
# The recorder's own threads: codes they do not list.
for mtype in (100, 300, 500, 600, 1900, 2100, 7000):
    send(mtype, 9999, -1, spare=-1)
# The UI's receiving thread: codes it does not list, player and lane notices with wild values
# (no player is shown), a text without its zero.
for code, value in ((0, 0), (-7, 1), (2000, 0), (2002, 5), (9999, -1), (2048, -5),
                    (2048, 1 << 30), (2050, 0), (2050, -1), (2051, -1), (2044, 99999),
                    (2053, 0), (7012, -1), (7013, 9), (7014, 0x7FFFFFFF)):
    send(2000, code, value, b"B" * 64)
# Records of another size, for every receiver.
for mtype in (100, 200, 300, 500, 600, 1900, 2000):
    raw(mtype, b"\x01\x02\x03")
    raw(mtype, b"\xff" * 200)
# Last, a notice the UI logs: it shows the receiving thread went through all of the above.
send(2000, 2011, 0)
