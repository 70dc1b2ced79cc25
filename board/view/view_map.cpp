#include "view_map.h"

#include <cstring>

namespace zr::board::view {

Fit fit_screen(int out_w, int out_h) {
    Fit f;
    if (out_w <= 0 || out_h <= 0) return f;
    // Compare out_w / out_h with the screen's shape without rounding.
    if (int64_t{out_w} * SCREEN_H > int64_t{out_h} * SCREEN_W) {
        f.h = out_h;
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
    if (dx < 0 || dy < 0 || dx >= fit.w || dy >= fit.h) return false;
    *sx = static_cast<int>(int64_t{dx} * SCREEN_W / fit.w);
    *sy = static_cast<int>(int64_t{dy} * SCREEN_H / fit.h);
    return true;
}

void panel_to_screen(const zr::soc::Image& panel, zr::soc::Image* screen) {
    const int pw = panel.width, ph = panel.height;
    if (pw <= 0 || ph <= 0 || panel.rgb.size() != static_cast<size_t>(pw) * ph * 3) {
        *screen = zr::soc::Image{};
        return;
    }
    screen->width = ph;
    screen->height = pw;
    screen->rgb.resize(panel.rgb.size());
    // Screen (x, y) was put at panel (pw - 1 - y, x).
    for (int y = 0; y < pw; y++) {
        uint8_t* out = screen->rgb.data() + static_cast<size_t>(y) * ph * 3;
        const uint8_t* in = panel.rgb.data() + static_cast<size_t>(pw - 1 - y) * 3;
        for (int x = 0; x < ph; x++, out += 3, in += static_cast<size_t>(pw) * 3)
            memcpy(out, in, 3);
    }
}

}  // namespace zr::board::view
