/*
 * Undoes the panel's quarter turn by copying one RGB triple at a time, filling each screen row
 * from a panel column.
 */
#include "screen_image.h"

#include <cstring>

namespace zr::sim {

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
        // With pw 480, screen row 0 reads panel column 479 from the top down, in moving on by one
        // panel row each time.
        const uint8_t* in = panel.rgb.data() + static_cast<size_t>(pw - 1 - y) * 3;
        for (int x = 0; x < ph; x++, out += 3, in += static_cast<size_t>(pw) * 3)
            memcpy(out, in, 3);
    }
}

}  // namespace zr::sim
