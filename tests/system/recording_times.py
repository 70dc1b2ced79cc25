#!/usr/bin/env python3
"""Front-camera frame times of recordings, from their frame-header chunks.

For each file: name, front frames, first and last frame time (seconds, 3 decimals). With
--check-chain FPS the files (in name order) must follow each other with no overlap and no gap
longer than two frames or than the longest step between frames inside the two files; the exit status says whether they do. With --cameras, one line per file:
"front=N SPAN rear=N SPAN" (frames and seconds between the first and last frame; rear 0 0 in
a one-camera file). With --rates, one line per file: "front=FPS rear=FPS", the rate of each
camera's frames from the median step between their recorded times: the pace the capture kept
on this machine (a busy one keeps a lower one). With --units RECORD: the time of the newest
front frame the simulated encoder handed the recorder (its unit record, ZR_VPU_RECORD).
"""
import sys

from fsh_chunks import recorded_units, tx_chunks, unpack


def front_times(path):
    # The front camera's headers are 03tx with two cameras, 02tx with one.
    ids = {b"03tx", b"02tx"}
    return [unpack(h)["time"] for cid, h in tx_chunks(path) if cid in ids]


def camera_times(path):
    """Frame times of the front and the rear camera (03tx and 04tx, or 02tx alone)."""
    chunks = tx_chunks(path)
    two = any(cid == b"04tx" for cid, _ in chunks) or any(cid == b"03tx" for cid, _ in chunks)
    front_id, rear_id = (b"03tx", b"04tx") if two else (b"02tx", None)
    front = [unpack(h)["time"] for cid, h in chunks if cid == front_id]
    rear = [unpack(h)["time"] for cid, h in chunks if cid == rear_id]
    return front, rear


def main():
    args = sys.argv[1:]
    if args and args[0] == "--cameras":
        for p in args[1:]:
            spans = []
            for t in camera_times(p):
                spans.append(f"{len(t)} {t[-1] - t[0] if t else 0:.3f}")
            print(f"front={spans[0]} rear={spans[1]}")
        return
    if args and args[0] == "--units":
        front = [u["time"] for u in map(unpack, recorded_units(args[1]))
                 if u["ch"] == 0 and u["codectype"] == 1]
        if not front:
            sys.exit(f"{args[1]}: no front frames")
        print(f"{max(front):.3f}")
        return
    if args and args[0] == "--rates":
        for p in args[1:]:
            rates = []
            for t in camera_times(p):
                steps = sorted(b - a for a, b in zip(t, t[1:]))
                median = steps[len(steps) // 2] if steps else 0
                rates.append(1 / median if median > 0 else 0)
            print(f"front={rates[0]:.1f} rear={rates[1]:.1f}")
        return
    fps = None
    if args and args[0] == "--check-chain":
        fps = float(args[1])
        args = args[2:]
    ok, prev, prev_inner = True, None, 0.0
    for p in sorted(args):
        t = front_times(p)
        if not t:
            print(f"{p}: no front frames")
            ok = False
            continue
        print(f"{p}: frames={len(t)} first={t[0]:.3f} last={t[-1]:.3f} span={t[-1] - t[0]:.3f}")
        # The longest step between frames inside this file and the one before: a busy machine
        # delivers frames unevenly, and a cut may fall in such a step without losing a frame.
        inner = max((b - a for a, b in zip(t, t[1:])), default=0.0)
        if fps and prev is not None:
            step = t[0] - prev
            if step <= 0 or step > max(2.0 / fps, inner, prev_inner) + 0.005:
                print(f"  gap or overlap to the file before: {step:.3f} s "
                      f"(longest inside: {max(inner, prev_inner):.3f} s)")
                ok = False
        prev, prev_inner = t[-1], inner
    sys.exit(0 if ok else 1)


main()
