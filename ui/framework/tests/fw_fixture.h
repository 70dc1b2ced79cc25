// Helpers for the framework's tests: a simulated board with the framework started on it,
// dialog and PNG files in a temporary directory, and injected touches.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mms.h"

namespace fwtest {

// Enters a fresh install directory: etc/ of the source tree and the generated share/.
std::string enterInstallDir();
// Makes a board root, enters an install directory and starts the framework with the
// programs' flags. Returns the temporary directory for test files.
std::string startFramework(unsigned int flags = 829);

// Replaces the install directory's share/ by links into the generated tree, with a script
// folder of its own whose links a test may swap for dialogs of its own.
void ownScriptFolder();

// Writes `xml` as DIR/NAME and returns the path.
std::string writeFile(const std::string& dir, const std::string& name, const std::string& text);

// Writes a PNG of w x h pixels given as ARGB.
void writePng(const std::string& path, int w, int h, const std::function<uint32_t(int, int)>& px);
// Reads a PNG as ARGB; empty on failure.
std::vector<uint32_t> readPng(const std::string& path, int& w, int& h);

// How far two pictures of the same size are apart: per pixel the largest channel difference;
// `off` counts pixels more than 24 apart, `mean` is the average.
struct ImageDifference {
    size_t off = 0;
    double mean = 0;
};
ImageDifference compareImages(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// The GUI layer of the simulated fb0 (RGB565), as the multiplexer reads it from the file.
std::vector<uint16_t> fbLayer();
// The layer as ARGB (RGB565 widened), and saved as a PNG.
std::vector<uint32_t> layerArgb();
void saveLayerPng(const std::string& path);
inline uint16_t rgb565(int r, int g, int b) {
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Hands a pointer event to the input manager, as the input thread does.
void pointer(MMSInputEventType type, int x, int y);
inline void tap(int x, int y) {
    pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, x, y);
    pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, x, y);
}

// Polls `cond` every millisecond for up to `ms`.
bool waitFor(const std::function<bool()>& cond, int ms = 10000);

}  // namespace fwtest
