// A fresh simulated-board root for a test: made by board/mkroot in a temporary directory and
// published as BOARD_ROOT before the code under test first asks for it.
#pragma once

#include <string>

namespace zr::testing {

// Source and build trees (from the test environment, with the compiled-in defaults).
std::string source_dir();
std::string build_dir();

// Makes a new empty temporary directory and returns its path; it is removed with everything
// in it when the process ends (ZR_KEEP_TMP=1 keeps it).
std::string make_temp_dir(const std::string& tag);

// Makes a board root with board/mkroot, sets BOARD_ROOT to it and returns it. The platform
// layer reads BOARD_ROOT once per process, so call this before any board_path() use.
std::string make_board_root(const std::string& tag = "board");

// Whole contents of a file ("" when missing).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

}  // namespace zr::testing
