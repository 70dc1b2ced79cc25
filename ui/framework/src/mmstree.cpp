// The tree of the shown windows and widgets with their screen rectangles, for the simulated
// board: scenarios tap widgets by name through it (boardd's `tap NAME`) and tests read what is
// on the screen. Written to run/ui_tree.txt under the board root whenever it changes; a board
// without a board root (the real one) writes nothing.
#include <cstdio>
#include <string>

#include "board_path.h"
#include "mms_internal.h"

namespace mmsgui {

namespace {

void listWidget(std::string& out, MMSWidget* w, int ox, int oy) {
    if (!Access::visibleOf(w)) return;
    std::string name = w->getName();
    MMSFBRectangle r = Access::rectOf(w);
    if (!name.empty()) {
        char line[96];
        snprintf(line, sizeof line, " %d %d %d %d%s\n", ox + r.x, oy + r.y, r.w, r.h,
                 Access::isClickable(w) ? " clickable" : "");
        out += "widget " + name + line;
    }
    for (MMSWidget* c : Access::childrenOf(w)) listWidget(out, c, ox, oy);
}

}  // namespace

void Access::publishTree(const std::vector<MMSWindow*>& stack) {
    const std::string& root = board_root();
    if (root.empty()) return;
    std::string out =
        "# shown windows and visible widgets, bottom to top: KIND NAME X Y W H [clickable]\n";
    for (MMSWindow* w : stack) {
        MMSFBRectangle s = screenRect(w);
        char line[64];
        snprintf(line, sizeof line, " %d %d %d %d\n", s.x, s.y, s.w, s.h);
        out += "window " + (w->name.empty() ? std::string("-") : w->name) + line;
        for (MMSWidget* wg : w->widgets) listWidget(out, wg, s.x, s.y);
    }
    static auto* last = new std::string();  // with the GUI lock held
    if (out == *last) return;
    std::string path = board_path("/run/ui_tree.txt");
    std::string tmp = path + ".new";
    FILE* f = fopen(tmp.c_str(), "we");
    if (!f) return;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) *last = out;
}

}  // namespace mmsgui
