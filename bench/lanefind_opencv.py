#!/usr/bin/python3
"""Reference lane finder with OpenCV (Canny + probabilistic Hough) on the frames written by
`lanefind_bench --dump DIR` (one thread, frames preloaded); prints its time per frame and
both finders' bottom-x errors, mean and worst."""
import csv
import statistics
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


def find(y):
    roi = y[TOP:, :]
    edges = cv2.Canny(cv2.GaussianBlur(roi, (3, 3), 0), 50, 150)
    lines = cv2.HoughLinesP(edges, 2, np.pi / 180, 20, minLineLength=10, maxLineGap=2)
    lines = [] if lines is None else [(a, b + TOP, c, e + TOP) for a, b, c, e in lines[:, 0]]
    return bottom_x(lines, True), bottom_x(lines, False)


def main(d, repeats=7):
    cv2.setNumThreads(1)
    rows = list(csv.DictReader(open(f"{d}/ours.csv")))
    # Frames are read before the clock starts: only the finder is timed, the median of runs.
    frames = [np.fromfile(f"{d}/frame{r['frame']}.yuv", dtype=np.uint8)[: W * H].reshape(H, W)
              for r in rows]
    is_drawn = [bool(r["truth_left_bottom"]) for r in rows]

    def per_frame(subset):
        times = []
        for _ in range(repeats):
            t0 = time.perf_counter()
            for y in subset:
                find(y)
            times.append((time.perf_counter() - t0) / max(1, len(subset)))
        return statistics.median(times)

    dt = per_frame([y for y, d in zip(frames, is_drawn) if d])
    dt_camera = per_frame([y for y, d in zip(frames, is_drawn) if not d])
    found = [find(y) for y in frames]
    err = lambda pairs: [abs(a - b) for a, b in pairs if a is not None]
    drawn = [(f, r) for f, r in zip(found, rows) if r["truth_left_bottom"]]
    camera = [(f, r) for f, r in zip(found, rows) if not r["truth_left_bottom"]]
    ocv, ours = [], []
    for side, key in ((0, "left"), (1, "right")):
        ocv += [(f[side], float(r[f"truth_{key}_bottom"])) for f, r in drawn]
        ours += [(float(r[f"{key}_bottom"]), float(r[f"truth_{key}_bottom"])) for f, r in drawn]
    eo, ec = err(ours), err(ocv)
    missed = 2 * len(drawn) - len(ec)
    print(f"opencv_us_per_frame {dt * 1e6:.0f}")
    print(f"opencv_error_px mean {np.mean(ec):.2f} worst {max(ec):.2f} missed {missed}")
    print(f"ours_error_px mean {np.mean(eo):.2f} worst {max(eo):.2f}")
    # The camera's frames have no truth (and a three-lane road, where this OpenCV finder takes
    # the longest lines, not the car's own lane): they count for the time only.
    print(f"frames drawn {len(drawn)} camera {len(camera)}")
    print(f"opencv_camera_us_per_frame {dt_camera * 1e6:.0f}")

if __name__ == "__main__":
    main(sys.argv[1])
