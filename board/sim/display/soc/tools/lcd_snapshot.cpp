// lcd_snapshot BOARD_ROOT OUT.png: writes the simulated LCD panel's current image as a PNG.
#include <cstdio>
#include <string>

#include "display/soc/soc_sim.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s BOARD_ROOT OUT.png\n", argv[0]);
        return 2;
    }
    const std::string lcd = std::string(argv[1]) + "/run/lcd";
    zr::soc::Image img;
    if (!zr::soc::read_lcd(lcd, &img)) {
        fprintf(stderr, "%s: no LCD image in %s\n", argv[0], lcd.c_str());
        return 1;
    }
    if (!zr::soc::write_png(argv[2], img)) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
