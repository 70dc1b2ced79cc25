// Direct drawing into a window's backing store.
#include <cstdlib>

#include "mms_internal.h"

using mmsgui::Access;
using mmsgui::GuiLock;
using mmsgui::guiLock;

// Region corners are inclusive, so this initial clip is empty (-1 - 0 + 1 = 0 pixels wide).
// clipRect ignores it while clipSet is false and gives the whole window.
MMSFBSurface::MMSFBSurface(MMSWindow* window) : window(window), clip{0, 0, -1, -1} {}

namespace {

// The clip as a rectangle, cut to the window.
MMSFBRectangle clipRect(const MMSFBRegion& c, bool set, int w, int h) {
    MMSFBRectangle all = {0, 0, w, h};
    if (!set) return all;
    // The + 1 turns inclusive corners into a size: x1 = 10 and x2 = 19 make 10 pixels. drawLine
    // relies on the cut to the window, as it has no other bounds check before writing.
    return mmsgui::intersect({c.x1, c.y1, c.x2 - c.x1 + 1, c.y2 - c.y1 + 1}, all);
}

}  // namespace

void MMSFBSurface::setClip(const MMSFBRegion& c) {
    GuiLock lk(guiLock());
    clip = c;
    clipSet = true;
}

// Fills the current clip with the colour passed in; the one kept by setColor is neither used nor
// changed.
void MMSFBSurface::clear(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    GuiLock lk(guiLock());
    MMSFBRectangle g0 = Access::windowSize(window);
    MMSFBRectangle cr = clipRect(clip, clipSet, g0.w, g0.h);
    mmsgui::fillRect(Access::pixelsOf(window), g0.w, cr, mmsgui::argb({r, g, b, a}), true);
}

void MMSFBSurface::setColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    GuiLock lk(guiLock());
    color = {r, g, b, a};
}

void MMSFBSurface::drawLine(int x1, int y1, int x2, int y2) {
    GuiLock lk(guiLock());
    MMSFBRectangle g0 = Access::windowSize(window);
    MMSFBRectangle cr = clipRect(clip, clipSet, g0.w, g0.h);
    uint32_t* px = Access::pixelsOf(window);
    uint32_t c = mmsgui::argb(color);
    // Bresenham; points outside the clip are skipped.
    long dx = std::labs(long(x2) - x1), dy = -std::labs(long(y2) - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    // dy is zero or negative, so err weighs both axes at once. From (0,0) to (3,1) it starts at 3
    // - 1 = 2 and the points are (0,0), (1,0), (2,1), (3,1).
    long err = dx + dy;
    long x = x1, y = y1;
    // Skipped points count as steps too, so even a line with far-off ends holds the GUI lock for a
    // bounded time.
    for (long guard = 0; guard < 100000; guard++) {
        if (x >= cr.x && x < cr.x + cr.w && y >= cr.y && y < cr.y + cr.h)
            px[static_cast<size_t>(y) * g0.w + x] = c;
        if (x == x2 && y == y2) break;
        long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void MMSFBSurface::fillRectangle(int x, int y, int w, int h) {
    GuiLock lk(guiLock());
    MMSFBRectangle g0 = Access::windowSize(window);
    MMSFBRectangle cr = clipRect(clip, clipSet, g0.w, g0.h);
    mmsgui::fillRect(Access::pixelsOf(window), g0.w, mmsgui::intersect({x, y, w, h}, cr),
                     mmsgui::argb(color), true);
}

// The region is relative to the window and the clip plays no part. With the window at (100,50),
// corners (0,0) and (9,9) compose the screen area 100,50 of 10 by 10.
void MMSFBSurface::flip(const MMSFBRegion& region) {
    GuiLock lk(guiLock());
    if (!Access::onScreen(window)) return;
    MMSFBRectangle s = Access::screenRect(window);
    MMSFBRectangle g0 = Access::windowSize(window);
    MMSFBRectangle r = mmsgui::intersect(
        {region.x1, region.y1, region.x2 - region.x1 + 1, region.y2 - region.y1 + 1}, g0);
    Access::compose({s.x + r.x, s.y + r.y, r.w, r.h});
}
