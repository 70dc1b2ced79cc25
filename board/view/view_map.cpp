/*
 * Fits the screen into a window and maps window points back through the same Fit, so drawing and
 * clicks agree.
 */
#include "view_map.h"

namespace zr::board::view {

Fit fit_screen(int out_w, int out_h) {
    Fit f;
    if (out_w <= 0 || out_h <= 0) return f;
    // Compare out_w / out_h with the screen's shape without rounding.
    if (int64_t{out_w} * SCREEN_H > int64_t{out_h} * SCREEN_W) {
        f.h = out_h;
        // A 1000 x 480 window gives w = 800 and, below, x = 100.
        f.w = static_cast<int>(int64_t{out_h} * SCREEN_W / SCREEN_H);
    } else {
        f.w = out_w;
        f.h = static_cast<int>(int64_t{out_w} * SCREEN_H / SCREEN_W);
    }
    f.x = (out_w - f.w) / 2;
    f.y = (out_h - f.h) / 2;
    return f;
}

bool window_to_screen(const Fit& fit, int wx, int wy, int* sx, int* sy) {
    if (fit.w <= 0 || fit.h <= 0) return false;
    const int dx = wx - fit.x, dy = wy - fit.y;
    // The far edges are excluded, which keeps the results below 800 and 480.
    if (dx < 0 || dy < 0 || dx >= fit.w || dy >= fit.h) return false;
    *sx = static_cast<int>(int64_t{dx} * SCREEN_W / fit.w);
    *sy = static_cast<int>(int64_t{dy} * SCREEN_H / fit.h);
    return true;
}

}  // namespace zr::board::view
