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
With --rear-loss FILE [OTHER FILES OF THE RUN]: the rear camera's loss at FILE's start and end
against what the writers' rules allow (rear_loss below); one line, and the exit status says
whether it is within them.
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


def camera_frames(path):
    """(file order, time, key frame, fps, sequence number) of each front and rear frame (03tx
    and 04tx); the sequence number counts a camera's units (8 bits)."""
    front, rear = [], []
    for i, (cid, h) in enumerate(tx_chunks(path)):
        u = unpack(h)
        if cid in (b"03tx", b"04tx"):
            (front if cid == b"03tx" else rear).append(
                (i, u["time"], h[28] & 0x03 == 1, u["fps"], h[7]))
    return front, rear


def group_frames(rear):
    """Frames of one rear group: the most between two key frames, at least the stream's fps."""
    keys = [n for n, f in enumerate(rear) if f[2]]
    return max([b - a for a, b in zip(keys, keys[1:])] + [rear[0][3] if rear else 1])


def group_span(rear):
    """The longest span of one rear group in recorded times: from a frame to the one a group
    later (the frames between two key frames, at least the stream's fps); the whole span when
    the file holds less than a group."""
    gop = group_frames(rear)
    if len(rear) <= gop:
        return rear[-1][1] - rear[0][1] if rear else 0.0
    return max(rear[n + gop][1] - rear[n][1] for n in range(len(rear) - gop))


def arrival_skew(front, rear):
    """How much later a unit of one camera was captured than a unit of the other camera that
    the writer got after it: the time units took to arrive, in recorded times."""
    seen, skew = {0: None, 1: None}, 0.0
    for cam, (_, t, _, _, _) in sorted([(0, f) for f in front] + [(1, f) for f in rear],
                                    key=lambda c: c[1][0]):
        other = seen[1 - cam]
        seen[cam] = t if seen[cam] is None else max(seen[cam], t)
        if other is not None:
            skew = max(skew, other - t)
    return skew


def rear_loss(path, others):
    """The writers drop a camera's units in a new file until its first key frame,
    and a rear unit that comes before the first front frame of a normal file: the rear may lose
    up to one group of pictures at each file change, and the units that arrived out of order
    with the front. The group is measured where it was: from the rear's last key frame before
    this file's first rear frame (in another file of the run that goes on to this one) to that
    frame; without one, the file's longest rear group and step. The end may lose the rear units that arrived after the file's
    last one, a group at most."""
    front, rear = camera_frames(path)
    if not front or not rear:
        return False, f"front={len(front)} rear={len(rear)}"
    skew = arrival_skew(front, rear)
    inside = group_span(rear)
    first = rear[0][1]
    # The run's other files count when one of them goes on to this file's start (no front
    # frame missing between: a gap of at most the longest front step here): a file change.
    # Files apart (parking events) leave the rear's dropped group unknown.
    steps = [b[1] - a[1] for a, b in zip(front, front[1:])]
    near = front[0][1] - max(steps + [2.0 / max(front[0][3], 1)]) - 0.005
    frames = [camera_frames(o) for o in others if o != path]
    earlier = [f for fr, re in frames if any(near <= g[1] for g in fr if g[1] < front[0][1])
               for f in re if f[1] < first]
    keys = [f[1] for f in earlier if f[2]]
    # Without them the dropped group is not in the run's files: the file's longest group
    # and its longest rear step (a group at start-up runs less evenly).
    longest = max([b[1] - a[1] for a, b in zip(rear, rear[1:])] + [0.0])
    group = first - max(keys) if keys else inside + longest
    head = max(0.0, first - front[0][1])
    tail = max(0.0, front[-1][1] - rear[-1][1])
    ok = head <= group + skew + 0.005 and tail <= inside + skew + 0.005
    line = (f"rear head loss {head:.3f} s (group {group:.3f} + arrival {skew:.3f}), "
            f"tail loss {tail:.3f} s (group {inside:.3f} + arrival {skew:.3f})")
    if earlier:
        # The units the encoder made between the run's last rear frame before this file's
        # first one and that frame, recorded in no file: the rest of one group at most.
        unseen = (rear[0][4] - max(earlier, key=lambda f: f[1])[4] - 1) % 256
        ok = ok and unseen < group_frames(rear)
        line += f", {unseen} rear units in no file before it"
    return ok, line


def main():
    args = sys.argv[1:]
    if args and args[0] == "--rear-loss":
        ok, line = rear_loss(args[1], args[2:])
        print(line)
        sys.exit(0 if ok else 1)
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
