// The simple user-space platform of zr_platform.h: reserved regions in simulated physical
// memory, a record of the display, scaler and G2D calls, a 60 Hz vsync. The simulated board
// can link a display simulation in its place.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zr::shim {

// Size of a reserved region for the next look-up (0: the platform has none). Defaults:
// "fb_video" 2,304,000, "fb_scale" 3,732,480, "fb_g2d0" 3,072,000, "fb_jpeg" 3,686,400.
void set_region(const std::string& name, size_t size);

// Display, scaler and G2D calls since the last clear, one line each, e.g.
// "VIOC_RDMA_SetImageSize rdma2 480 800".
std::vector<std::string> platform_calls();
void clear_platform_calls();

// Every G2D request takes this long (default 0), as a busy engine would.
void set_g2d_delay_ms(int ms);

// What VIOC_DISP_GetSize reports for display controller `disp` (0 or 1).
void set_display_size(int disp, unsigned width, unsigned height);

}  // namespace zr::shim
