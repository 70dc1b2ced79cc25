/*
 * Finds the point on the screen to touch for a widget or window name. The tree is read into a
 * string once and then scanned line by line, where the order of lines is the stacking order. One
 * lookup takes the last match; the other also remembers the windows, to pass over matches hidden
 * by a later one. Both leave `x` and `y` unwritten when they return false.
 */
#include "ui_tree.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace zr::board {

std::string read_ui_tree(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    // If the file can't be opened, nothing is copied and the result is an empty string.
    ss << in.rdbuf();
    return ss.str();
}

bool ui_tree_centre(const std::string& tree, const std::string& name, int* x, int* y) {
    std::istringstream in(tree);
    bool found = false, widget = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, n;
        int rx, ry, rw, rh;
        // All four numbers must be present; a trailing "clickable" is simply not read.
        if (!(words >> kind >> n >> rx >> ry >> rw >> rh) || n != name) continue;
        if (kind != "widget" && kind != "window") continue;
        // Later lines lie above earlier ones; a widget wins over a window of the same name.
        if (kind == "window" && widget) continue;
        // Once this is true, windows are skipped above, so it can't fall back to false.
        widget = kind == "widget";
        *x = rx + rw / 2;
        *y = ry + rh / 2;
        found = true;
    }
    return found;
}

bool ui_tree_touchable(const std::string& tree, const std::string& name, int* x, int* y) {
    struct Item {
        bool widget;
        std::string name;
        int x, y, window;  // centre; index of its window (a window's own)
    };
    struct Rect {
        int x, y, w, h;
    };
    std::vector<Rect> windows;
    std::vector<Item> items;
    std::istringstream in(tree);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, n;
        int rx, ry, rw, rh;
        if (!(words >> kind >> n >> rx >> ry >> rw >> rh)) continue;
        // The window is stored before the item below takes `size() - 1`, so a window gets its own
        // index and a widget that of the last window before it, or -1 if there was none.
        if (kind == "window") windows.push_back({rx, ry, rw, rh});
        if (kind != "widget" && kind != "window") continue;
        if (n == name)
            items.push_back(
                {kind == "widget", n, rx + rw / 2, ry + rh / 2, int(windows.size()) - 1});
    }
    auto covered = [&](const Item& it) {
        // Only windows after the item's own can cover it. The edges are half-open: a window at x 0
        // of width 800 covers 0 to 799.
        for (size_t j = size_t(it.window + 1); j < windows.size(); ++j) {
            const Rect& r = windows[j];
            if (it.x >= r.x && it.x < r.x + r.w && it.y >= r.y && it.y < r.y + r.h) return true;
        }
        return false;
    };
    const Item* best = nullptr;
    // A later item replaces an earlier one, except that a window never replaces a widget.
    for (const Item& it : items)
        if (!covered(it) && (!best || it.widget || !best->widget)) best = &it;
    if (!best) return false;
    *x = best->x;
    *y = best->y;
    return true;
}

}  // namespace zr::board
