#!/usr/bin/env python3
"""Sends one command to the recorder as the UI does: a record of queue 4753, type 200.

ui_send.py CODE [TEXT] [VALUE]; run it inside the board's IPC namespace (nsenter --ipc).
"""
import ctypes
import struct
import sys

libc = ctypes.CDLL(None, use_errno=True)
qid = libc.msgget(4753, 0o666)
if qid < 0:
    sys.exit("msgget: errno %d" % ctypes.get_errno())
code = int(sys.argv[1])
text = (sys.argv[2] if len(sys.argv) > 2 else "").encode()[:63]
value = int(sys.argv[3]) if len(sys.argv) > 3 else 0
# long type, int code, char text[64], int value, int spare: 76 bytes after the type.
rec = struct.pack("<qi64sii", 200, code, text, value, 0)
buf = ctypes.create_string_buffer(rec, len(rec))
if libc.msgsnd(qid, buf, 76, 0) != 0:
    sys.exit("msgsnd: errno %d" % ctypes.get_errno())
