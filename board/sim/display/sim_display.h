// Simulated display drivers: /dev/fb0, /dev/overlay, /dev/composite. Their state lives in
// files under the board root's run/ so every process of the board sees the same display.
#pragma once

#include <linux/fb.h>

#include <cstdint>
#include <string>

#include "display_abi.h"

namespace zr::sim {

// What the display drivers were last told; shared between processes (mapped from run/).
struct DisplayState {
    uint32_t magic;
    fb_var_screeninfo var;  // as FBIOPUT_VSCREENINFO left it
    zr_fb_colorkey colorkey;
    int32_t alpha_on;
    int32_t alpha_level;
    zr_fb_output output;     // last ZR_FB_OUTPUT_SELECT
    int32_t vsync_on;        // ZR_FB_VSYNC_ENABLE/DISABLE
    int32_t output_started;  // ZR_FB_OUTPUT_START/STOP: 1 after a start
    uint32_t refresh_count;  // ZR_FB_REFRESH requests
    zr_overlay_window overlay;
    uint32_t overlay_vsync_count;
    zr_composite_block composite;
    int32_t composite_on;
    uint8_t composite_pal;
};

// The shared state (mapped on first use); null when the board root cannot hold it.
DisplayState* display_state();

// The file that backs the framebuffer memory (ZR_FB_SMEM_LEN bytes).
std::string fb0_memory_path();

void register_display_devices();

}  // namespace zr::sim
