// The simulated SoC behind zr_platform.h: reserved memory, the scaler and G2D engines working
// on simulated physical memory, the display controllers' read-DMA channels and window mixers,
// a 60 Hz vsync, and the LCD panel's image kept in $BOARD_ROOT/run/lcd.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::soc {

// The portrait panel behind display controller 0.
enum { PANEL_W = 480, PANEL_H = 800 };

// What a read-DMA channel was last told.
struct RdmaInfo {
    bool enabled = false;
    uint32_t y = 0, u = 0, v = 0;
    unsigned fmt = 0, width = 0, height = 0;
    uint64_t bases_set = 0;  // SetImageBase calls so far
};
RdmaInfo rdma_info(int channel);
uint64_t nocapture_calls();

// Tests: vsyncs then come only from vsync_step, which releases one vsync to the thread waiting
// for it and returns once that thread waits again (false when it did not within 20 s).
void set_vsync_manual(bool manual);
bool vsync_step();

// The LCD image: a 16-byte header ("ZLCD", width, height, sequence) and RGB24 rows. The
// sequence is odd while the image is being written.
std::string lcd_path();
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
// Composes the panel now (GUI over video by the colour key) and writes run/lcd.
bool update_lcd();
// The panel while no process runs the module: the GUI frame of fb0 (landscape, second half of
// its memory) turned onto the portrait panel, black where it is the colour key.
bool update_lcd_gui_only();
// The panel image as last written to `path`; false when there is none.
bool read_lcd(const std::string& path, Image* out);
bool write_png(const std::string& path, const Image& img);

}  // namespace zr::soc
