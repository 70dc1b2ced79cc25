#!/usr/bin/env python3
"""Checks that a snapshot of the 800x480 screen shows the live view of the cameras' road scene
as the driver sees it: the front picture full-screen and the rear one in its window at the
bottom right, upright. The scene's sky (above 43 % of each picture's height) is blue and its
ground is not.

usage: panel_scene.py SNAPSHOT.png"""
import struct
import sys
import zlib

W, H = 800, 480


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, size = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8]) + (body[8], body[9])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert size == (W, H, 8, 2), size  # 8-bit RGB
    raw, stride, rows, prev = zlib.decompress(idat), W * 3, [], bytearray(W * 3)
    for y in range(H):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return rows


def blue_share(rows, x0, x1, y0, y1):
    """The share of the box's pixels that are clearly blue, as the sky is."""
    px = [(rows[y][x * 3], rows[y][x * 3 + 2]) for y in range(y0, y1, 2) for x in range(x0, x1, 2)]
    return sum(1 for r, b in px if b - r > 30) / len(px)


def main():
    rows = read_png(sys.argv[1])
    problems = []
    # No row striping: neighbouring rows of the scene are alike.
    diff = sum(abs(rows[y][i] - rows[y + 1][i]) for y in range(0, H - 1, 3)
               for i in range(0, W * 3, 7)) / (len(range(0, H - 1, 3)) * len(range(0, W * 3, 7)))
    if diff > 12:
        problems.append("neighbouring rows differ by %.1f on average" % diff)
    # The whole screen is lit, its right part too.
    lit = sum(1 for y in range(0, H, 4) for x in range(480, W, 4) if sum(rows[y][x * 3:x * 3 + 3]) > 60)
    if lit < 0.9 * len(range(0, H, 4)) * len(range(480, W, 4)):
        problems.append("the right part of the screen is dark")
    # Front picture: sky at the top (below its time stamp), ground below; boxes x0, x1, y0, y1.
    checks = [("front sky", (40, 780, 39, 180), True), ("front ground", (20, 470, 210, 470), False),
              # Rear picture, in the window at the bottom right: its sky, then its ground.
              ("rear sky", (500, 790, 259, 330), True), ("rear ground", (500, 790, 350, 470), False)]
    # (Passing cars are blue too, but never cover most of the ground.)
    for name, box, sky in checks:
        share = blue_share(rows, *box)
        if (share < 0.8) if sky else (share > 0.4):
            problems.append("%s at %s is %.0f%% blue" % (name, box, share * 100))
    if problems:
        print("\n".join(problems), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
