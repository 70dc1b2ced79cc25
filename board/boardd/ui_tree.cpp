#include "ui_tree.h"

#include <fstream>
#include <sstream>

namespace zr::board {

std::string read_ui_tree(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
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
        if (!(words >> kind >> n >> rx >> ry >> rw >> rh) || n != name) continue;
        if (kind != "widget" && kind != "window") continue;
        // Later lines lie above earlier ones; a widget wins over a window of the same name.
        if (kind == "window" && widget) continue;
        widget = kind == "widget";
        *x = rx + rw / 2;
        *y = ry + rh / 2;
        found = true;
    }
    return found;
}

}  // namespace zr::board
