// Board files that stand in for driver nodes: sysfs-like files replaced atomically, FIFOs.
#pragma once

#include <string>

namespace zr::board {

// Writes `data` to a temporary file beside `path` and renames it over `path`, so a reader
// always sees either the old or the new contents in full. Creates missing folders.
bool replace_file(const std::string& path, const std::string& data);
// Creates the file with `data` unless it exists.
bool ensure_file(const std::string& path, const std::string& data);
// Makes sure `path` is a FIFO (replacing a plain file left there).
bool ensure_fifo(const std::string& path);
// Reads a small text node; "" when it cannot be read.
std::string read_node(const std::string& path);
bool make_dirs(const std::string& dir);

}  // namespace zr::board
