// lcd_snapshot [--panel] BOARD_ROOT OUT.png: writes the simulated LCD's current image as a PNG:
// the 800 x 480 screen as the driver sees it, or with --panel the portrait panel's own memory
// (480 x 800, the screen turned a quarter clockwise).
#include <cstdio>
#include <cstring>
#include <string>

#include "display/screen_image.h"
#include "display/soc/soc_sim.h"

int main(int argc, char** argv) {
    const bool panel = argc == 4 && strcmp(argv[1], "--panel") == 0;
    if (argc != 3 && !panel) {
        fprintf(stderr, "usage: %s [--panel] BOARD_ROOT OUT.png\n", argv[0]);
        return 2;
    }
    const char* root = argv[argc - 2];
    const char* out = argv[argc - 1];
    const std::string lcd = std::string(root) + "/run/lcd";
    zr::soc::Image img, screen;
    if (!zr::soc::read_lcd(lcd, &img)) {
        fprintf(stderr, "%s: no LCD image in %s\n", argv[0], lcd.c_str());
        return 1;
    }
    if (!panel) zr::sim::panel_to_screen(img, &screen);
    if (!zr::soc::write_png(out, panel ? img : screen)) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], out);
        return 1;
    }
    return 0;
}
