// The screen as the driver sees it. The UI draws an 800 x 480 landscape screen and the display
// turns it a quarter clockwise onto the 480 x 800 portrait panel (the panel's own memory);
// snapshots and the viewer turn the panel's image back.
#pragma once

#include "display/soc/soc_sim.h"

namespace zr::sim {

// The panel's image turned back a quarter anticlockwise (a W x H panel gives an H x W screen);
// an image of the wrong size gives an empty one.
void panel_to_screen(const zr::soc::Image& panel, zr::soc::Image* screen);

}  // namespace zr::sim
