#!/usr/bin/python3
"""Reference lane finder with OpenCV (Canny + probabilistic Hough) on the frames written by
`lanefind_bench --dump DIR`; prints its time per frame and both finders' bottom-x errors."""
import csv
import sys
import time

import cv2
import numpy as np

W, H, TOP = 400, 240, 100


def bottom_x(lines, left):
    best = None
    for x1, y1, x2, y2 in lines:
        if y1 == y2:
            continue
        k = (x2 - x1) / (y2 - y1)
        slope_left = k < 0  # x decreases towards the bottom on the left line
        if slope_left != left:
            continue
        xb = x1 + k * (240 - y1)
        if best is None or abs(y2 - y1) > best[0]:
            best = (abs(y2 - y1), xb)
    return best[1] if best else None


def main(d):
    rows = list(csv.DictReader(open(f"{d}/ours.csv")))
    t0 = time.perf_counter()
    found = []
    for r in rows:
        y = np.fromfile(f"{d}/frame{r['frame']}.yuv", dtype=np.uint8)[: W * H].reshape(H, W)
        roi = y[TOP:, :]
        edges = cv2.Canny(cv2.GaussianBlur(roi, (3, 3), 0), 50, 150)
        lines = cv2.HoughLinesP(edges, 2, np.pi / 180, 20, minLineLength=10, maxLineGap=2)
        lines = [] if lines is None else [(a, b + TOP, c, e + TOP) for a, b, c, e in lines[:, 0]]
        found.append((bottom_x(lines, True), bottom_x(lines, False)))
    dt = (time.perf_counter() - t0) / len(rows)
    err = lambda pairs: np.mean([abs(a - b) for a, b in pairs if a is not None]) if pairs else float("nan")
    ocv = [(f[0], float(r["truth_left_bottom"])) for f, r in zip(found, rows)]
    ocv += [(f[1], float(r["truth_right_bottom"])) for f, r in zip(found, rows)]
    ours = [(float(r["left_bottom"]), float(r["truth_left_bottom"])) for r in rows]
    ours += [(float(r["right_bottom"]), float(r["truth_right_bottom"])) for r in rows]
    print(f"opencv: {dt * 1e6:.0f} us/frame, mean bottom-x error {err(ocv):.1f} px")
    print(f"ours:   mean bottom-x error {err(ours):.1f} px (time: see lanefind_bench)")


if __name__ == "__main__":
    main(sys.argv[1])
