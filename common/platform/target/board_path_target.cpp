/*
 * Identity mapping for the board itself: paths pass through unchanged and set-up does nothing.
 */
#include "board_path.h"

std::string board_path(const std::string& path) { return path; }

const std::string& board_root() {
    static const std::string root;
    return root;
}

void platform_init(const char*) {}
