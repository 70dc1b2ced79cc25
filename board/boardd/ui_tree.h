// The UI's tree of shown windows and widgets, as the framework publishes it on the simulated
// board (run/ui_tree.txt: "widget NAME X Y W H [clickable]" and "window NAME X Y W H" lines,
// bottom to top), so scenarios can touch widgets by their dialog name.
#pragma once

#include <string>

namespace zr::board {

inline constexpr const char* kUiTree = "/run/ui_tree.txt";

// The tree file's text; "" when the UI has published none.
std::string read_ui_tree(const std::string& path);

// The centre of the topmost shown widget called `name` (else of the topmost window of that
// name) in `tree`; false when nothing of that name is on the screen.
bool ui_tree_centre(const std::string& tree, const std::string& name, int* x, int* y);

// The same, for a touch: only a widget (or window) whose centre no window shown above its own
// covers (a popup over the screen takes the touch); false when there is none.
bool ui_tree_touchable(const std::string& tree, const std::string& name, int* x, int* y);

}  // namespace zr::board
