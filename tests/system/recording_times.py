#!/usr/bin/env python3
"""Front-camera frame times of recordings, from their frame-header chunks.

For each file: name, front frames, first and last frame time (seconds, 3 decimals). With
--check-chain FPS the files (in name order) must follow each other with no gap or overlap of
more than one frame; the exit status says whether they do.
"""
import struct
import sys


def front_times(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF":
        return []
    # The front camera's headers are 03tx with two cameras, 02tx with one.
    ids = {b"03tx", b"02tx"}
    pos, times = 2048, []
    end = len(data)
    while pos + 8 <= end:
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"idx1" or pos + 8 + size > end:
            break
        if cid in ids and size >= 72:
            h = data[pos + 8:pos + 8 + 72]
            sec = struct.unpack_from("<I", h, 12)[0]
            msec = struct.unpack_from("<H", h, 26)[0]
            times.append(sec + msec / 1000.0)
        pos += 8 + size + (size & 1)
    return times


def main():
    args = sys.argv[1:]
    fps = None
    if args and args[0] == "--check-chain":
        fps = float(args[1])
        args = args[2:]
    ok, prev = True, None
    for p in sorted(args):
        t = front_times(p)
        if not t:
            print(f"{p}: no front frames")
            ok = False
            continue
        print(f"{p}: frames={len(t)} first={t[0]:.3f} last={t[-1]:.3f} span={t[-1] - t[0]:.3f}")
        if fps and prev is not None:
            step = t[0] - prev
            if step <= 0 or step > 2.0 / fps + 0.005:
                print(f"  gap or overlap to the file before: {step:.3f} s")
                ok = False
        prev = t[-1]
    sys.exit(0 if ok else 1)


main()
