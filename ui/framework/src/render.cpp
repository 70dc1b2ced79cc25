// Pixel primitives and the composition of the shown windows into the framebuffer layer.
#include <cstring>

#include "mms_internal.h"

namespace mmsgui {

namespace {

struct Layer {
    unsigned char* base = nullptr;
    int pitch = 0;
    std::vector<uint16_t> offscreen = std::vector<uint16_t>(kScreenW * kScreenH);
};

Layer& layer() {
    static auto* l = new Layer();  // outlives exit (framework threads may still draw)
    return *l;
}

}  // namespace

std::recursive_mutex& guiLock() {
    static auto* mu = new std::recursive_mutex();
    return *mu;
}

void setLayer(unsigned char* base, int pitch) {
    GuiLock lk(guiLock());
    layer().base = base;
    layer().pitch = pitch;
}

const std::vector<uint16_t>& offscreen() {
    return layer().offscreen;
}

MMSFBRectangle intersect(const MMSFBRectangle& a, const MMSFBRectangle& b) {
    int x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
    int x2 = std::min(a.x + a.w, b.x + b.w), y2 = std::min(a.y + a.h, b.y + b.h);
    if (x2 <= x1 || y2 <= y1) return {x1, y1, 0, 0};
    return {x1, y1, x2 - x1, y2 - y1};
}

MMSFBRectangle unite(const MMSFBRectangle& a, const MMSFBRectangle& b) {
    if (isEmpty(a)) return b;
    if (isEmpty(b)) return a;
    int x1 = std::min(a.x, b.x), y1 = std::min(a.y, b.y);
    int x2 = std::max(a.x + a.w, b.x + b.w), y2 = std::max(a.y + a.h, b.y + b.h);
    return {x1, y1, x2 - x1, y2 - y1};
}

void fillRect(uint32_t* pixels, int pitch, const MMSFBRectangle& r, uint32_t color, bool replace) {
    if (isEmpty(r)) return;
    if (!replace && (color >> 24) == 0) return;
    bool copy = replace || (color >> 24) == 255;
    for (int y = r.y; y < r.y + r.h; y++) {
        uint32_t* row = pixels + static_cast<size_t>(y) * pitch + r.x;
        if (copy) {
            std::fill(row, row + r.w, color);
        } else {
            for (int x = 0; x < r.w; x++) row[x] = blend(row[x], color);
        }
    }
}

void drawImage(uint32_t* pixels, int pitch, const Image& img, const MMSFBRectangle& dst,
               const MMSFBRectangle& clip) {
    if (img.w <= 0 || img.h <= 0 || isEmpty(dst)) return;
    MMSFBRectangle r = intersect(dst, clip);
    if (isEmpty(r)) return;
    // Source column of every destination column, in 16.16 fixed point.
    std::vector<int> cols(r.w);
    for (int x = 0; x < r.w; x++)
        cols[x] = static_cast<int>((static_cast<int64_t>(r.x + x - dst.x) * img.w) / dst.w);
    for (int y = r.y; y < r.y + r.h; y++) {
        int sy = static_cast<int>((static_cast<int64_t>(y - dst.y) * img.h) / dst.h);
        const uint32_t* src = img.px.data() + static_cast<size_t>(sy) * img.w;
        uint32_t* row = pixels + static_cast<size_t>(y) * pitch + r.x;
        for (int x = 0; x < r.w; x++) row[x] = blend(row[x], src[cols[x]]);
    }
}

void Access::compose(const MMSFBRectangle& screen) {
    std::vector<MMSWindow*> stack;
    for (MMSWindow* t : topLevels())
        if (t->kind == MMSWINDOW_MAIN) collect(t, stack);
    for (MMSWindow* t : topLevels())
        if (t->kind != MMSWINDOW_MAIN) collect(t, stack);
    publishTree(stack);
    MMSFBRectangle s = intersect(screen, {0, 0, kScreenW, kScreenH});
    if (isEmpty(s)) return;
    struct Piece {
        const uint32_t* px;
        int pitch;
        MMSFBRectangle r;  // screen
        int ox, oy;        // window origin on the screen
    };
    std::vector<Piece> pieces;
    for (MMSWindow* w : stack) {
        if (w->dirty) paintWindow(w, {0, 0, w->geom.w, w->geom.h});
        MMSFBRectangle wr = screenRect(w);
        MMSFBRectangle r = intersect(wr, s);
        if (!isEmpty(r)) pieces.push_back({w->pixels.data(), w->geom.w, r, wr.x, wr.y});
    }
    Layer& l = layer();
    std::vector<uint32_t> line(s.w);
    for (int y = s.y; y < s.y + s.h; y++) {
        std::fill(line.begin(), line.end(), 0xFF000000u);
        for (const Piece& p : pieces) {
            if (y < p.r.y || y >= p.r.y + p.r.h) continue;
            const uint32_t* src = p.px + static_cast<size_t>(y - p.oy) * p.pitch + (p.r.x - p.ox);
            uint32_t* dst = line.data() + (p.r.x - s.x);
            for (int x = 0; x < p.r.w; x++) dst[x] = blend(dst[x], src[x]);
        }
        uint16_t* out = l.offscreen.data() + static_cast<size_t>(y) * kScreenW + s.x;
        for (int x = 0; x < s.w; x++) out[x] = toRGB565(line[x]);
    }
    // The finished region goes to the layer in one pass, so a refresh never shows half a
    // widget.
    if (l.base) {
        for (int y = s.y; y < s.y + s.h; y++)
            memcpy(l.base + static_cast<size_t>(y) * l.pitch + s.x * 2,
                   l.offscreen.data() + static_cast<size_t>(y) * kScreenW + s.x, s.w * 2);
    }
}

void Access::collect(MMSWindow* w, std::vector<MMSWindow*>& out) {
    if (!w->shown) return;
    out.push_back(w);
    for (MMSWindow* c : w->children) collect(c, out);
}

}  // namespace mmsgui
