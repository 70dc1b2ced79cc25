// Where the viewer's window meets the screen. The UI draws an 800 x 480 landscape screen and
// the display turns it a quarter clockwise onto the 480 x 800 portrait panel; the viewer turns
// the panel's image back, so the window shows the screen as the driver sees it and a click
// lands on the screen coordinates the touch panel reports.
#pragma once

#include "display/screen_image.h"
#include "display/soc/soc_sim.h"

namespace zr::board::view {

enum { SCREEN_W = zr::soc::PANEL_H, SCREEN_H = zr::soc::PANEL_W };

// The part of a w x h output the screen fills: as large as fits, its shape kept, centred.
struct Fit {
    int x = 0, y = 0, w = 0, h = 0;
};
Fit fit_screen(int out_w, int out_h);

// The screen coordinates (0-799, 0-479) under window point (wx, wy); false off the screen.
bool window_to_screen(const Fit& fit, int wx, int wy, int* sx, int* sy);

using zr::sim::panel_to_screen;

}  // namespace zr::board::view
