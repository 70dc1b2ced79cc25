#!/usr/bin/env python3
"""The text the recorder burned into a front-camera frame, read back glyph by glyph.

stamp_text.py FILE [SECONDS] prints the stamp line of the frame at SECONDS (default 3) of the
recording's first video stream. The stamp is the recorder's own 16x16 font (its source,
recorder/encoder/encoder_overlay_font.cpp), white on black, drawn at x 60, y 680 of the
1280x720 picture: each cell is matched to the nearest glyph after the codec's blur.
"""
import os
import re
import subprocess
import sys

W, H, X0, Y0, CELL = 1280, 720, 60, 680, 16
# The recorder draws these lower-case letters with the glyphs of other characters.
DRAWN_AS = {"@": "h", ">": "k", "?": "m", "_": "u"}


def font():
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../recorder/encoder/encoder_overlay_font.cpp")
    text = open(src).read()
    glyphs = []
    for body in re.findall(r"\{([^{}]*)\},\s*//", text):
        b = [int(v, 16) for v in re.findall(r"0x([0-9a-fA-F]{2})", body)]
        glyphs.append([(b[2 * r] << 8 | b[2 * r + 1]) for r in range(CELL)])
    assert len(glyphs) == 64, len(glyphs)
    return glyphs


def frame(path, seconds):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(seconds), "-i", path, "-map", "0:v:0",
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True).stdout
    assert len(raw) == W * H, len(raw)
    return raw


def read_line(y_plane, glyphs, cells=(W - X0) // CELL):
    out = []
    for k in range(cells):
        rows = []
        for r in range(CELL):
            at = (Y0 + r) * W + X0 + CELL * k
            bits = 0
            for c in range(CELL):
                if y_plane[at + c] > 128:
                    bits |= 0x8000 >> c
            rows.append(bits)
        best = min(range(64), key=lambda g: sum(bin(a ^ b).count("1") for a, b in zip(rows, glyphs[g])))
        ch = chr(0x20 + best)
        out.append(DRAWN_AS.get(ch, ch))
    return "".join(out).rstrip()


if __name__ == "__main__":
    print(read_line(frame(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 3), font()))
