// The tree of the shown windows and widgets with their screen rectangles, for the simulated
// board: scenarios tap widgets by name through it (boardd's `tap NAME`) and tests read what is
// on the screen. Written to run/ui_tree.txt under the board root whenever it changes; a board
// without a board root (the real one) writes nothing.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "board_path.h"
#include "mms_internal.h"

namespace mmsgui {

namespace {

// What the tree's text is made of, cheap to compare: every window and visible widget with
// its name and screen rectangle.
void keyOf(std::vector<size_t>& key, const std::string& name, const void* p,
           const MMSFBRectangle& r, bool clickable) {
    key.insert(key.end(), {reinterpret_cast<size_t>(p), std::hash<std::string>{}(name),
                           static_cast<size_t>(r.x), static_cast<size_t>(r.y),
                           static_cast<size_t>(r.w), static_cast<size_t>(r.h), clickable});
}

void widgetKey(std::vector<size_t>& key, MMSWidget* w, int ox, int oy) {
    if (!Access::visibleOf(w)) return;
    const MMSFBRectangle r = Access::rectOf(w);
    keyOf(key, Access::nameOf(w), w, {ox + r.x, oy + r.y, r.w, r.h}, Access::isClickable(w));
    for (MMSWidget* c : Access::childrenOf(w)) widgetKey(key, c, ox, oy);
}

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
    // The text is made again only when what it lists changed.
    static auto* lastKey = new std::vector<size_t>();  // with the GUI lock held
    static auto* key = new std::vector<size_t>();
    key->clear();
    for (MMSWindow* w : stack) {
        const MMSFBRectangle s = screenRect(w);
        keyOf(*key, w->name, w, s, false);
        for (MMSWidget* wg : w->widgets) widgetKey(*key, wg, s.x, s.y);
    }
    if (*key == *lastKey) return;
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
    if (out == *last) {
        lastKey->swap(*key);
        return;
    }
    std::string path = board_path("/run/ui_tree.txt");
    std::string tmp = path + ".new";
    FILE* f = fopen(tmp.c_str(), "we");
    if (!f) return;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
        *last = out;
        lastKey->swap(*key);
    }
}

}  // namespace mmsgui
