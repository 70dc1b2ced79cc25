// Board paths: the one seam through which product code names absolute paths on the board.
#pragma once

#include <string>

// Returns where `path` lies on this board. Relative paths are returned unchanged.
std::string board_path(const std::string& path);

// Root of the board's file system ("" on the real board).
const std::string& board_root();

// Call first in every program's main: on the simulated board a program started without
// BOARD_ROOT stops here with a message and exit status 2, before it touches anything.
void platform_init(const char* program);
