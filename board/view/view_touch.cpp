/*
 * Turns presses and releases into input records for the FIFO, with down_ keeping the two paired.
 */
#include "view_touch.h"

#include <cstdio>

namespace zr::board::view {

bool ViewTouch::press(int x, int y) {
    // A repeated press first lifts the old one.
    if (down_) release();
    const auto ev = touch_press_events(wall_usec(), x, y);
    const bool ok = fifo_.write(ev.data(), ev.size() * sizeof(input_event));
    fprintf(stderr, "lcd_view: touch press %d %d%s\n", x, y, ok ? "" : " (no reader)");
    // Set even when the write failed, so release() still tries its records.
    down_ = true;
    return ok;
}

bool ViewTouch::release() {
    if (!down_) return false;
    down_ = false;
    const auto ev = touch_release_events(wall_usec());
    const bool ok = fifo_.write(ev.data(), ev.size() * sizeof(input_event));
    fprintf(stderr, "lcd_view: touch release%s\n", ok ? "" : " (no reader)");
    return ok;
}

}  // namespace zr::board::view
