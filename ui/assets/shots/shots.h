// Screenshots of the UI's dialogs on the framework, for the golden tests and the contact
// sheet: each shot loads its dialogs over the root window, shows them on fb0 and saves the GUI
// plane as it is then (800 x 480, the colour key where the video shows through).
#pragma once

#include <string>
#include <vector>

namespace shots {

// The themes, by the folder suffix their dialogs and images use.
const std::vector<std::string>& themes();

// Every shot of the UI, in sheet order: each popup of the popup layer, pressed looks of the
// buttons ("FILE+WIDGET" shows WIDGET pressed), and the loading animation.
std::vector<std::string> names(const std::string& theme);

// Starts the framework in the working directory (the install directory) with the root window
// and the popup layer shown. False, after a message, when it cannot.
bool start();

// Renders `name` in `theme` and writes it as a PNG to `path`; false with `error` set.
bool render(const std::string& theme, const std::string& name, const std::string& path,
            std::string& error);

// The GUI plane now, as 0xAARRGGBB pixels (opaque).
std::vector<uint32_t> plane();

// Writes opaque 0xAARRGGBB pixels as an RGB PNG.
bool writePng(const std::string& path, int w, int h, const std::vector<uint32_t>& px);

}  // namespace shots
