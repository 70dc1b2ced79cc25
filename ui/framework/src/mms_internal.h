// Framework internals shared by its modules (not for programs).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mmsfb.h"
#include "mmsgui.h"
#include "mmsinput.h"

namespace mmsgui {

// A decoded picture: ARGB pixels, straight alpha.
struct Image {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    std::vector<uint16_t> rgb565;  // px in RGB565 (or empty: converted where drawn)
    // Per row, found once (findRuns): runs of pixels that hide what lies under them, leave it,
    // or blend with it, each (length << 2 | kind) from runs[runStart[y]] to runs[runStart[y+1]].
    // Empty: found per drawing.
    std::vector<uint16_t> runs;
    std::vector<uint32_t> runStart;
    // The blending runs' pixels over the plain colour they were last drawn over (pictures are
    // mostly drawn over one background), in ARGB and RGB565, row by row from mixedStart[y];
    // overRows[y]: that row is made. Changed while drawing, under the GUI lock.
    std::vector<uint32_t> mixedStart;
    mutable uint32_t overColor = 0;
    mutable std::vector<uint32_t> over;
    mutable std::vector<uint16_t> over565;
    mutable std::vector<uint8_t> overRows;
};
// Fills img.runs from its pixels.
void findRuns(Image& img);

// What the configuration file sets.
struct Config {
    std::string fbDevice = "/dev/fb0";
    std::string touchDevice = "/dev/input/event0";
    std::string dataPrefix = "share/";
    std::string themeRoot = "share/themes/";
    std::string languageDir = "share/language/";
    std::string theme = "default";
    int language = 2;
    std::string fontFile = "share/fonts/DejaVuSans.ttf";
    int fontSize = 20;
    int xres = 800, yres = 480;
    MMSFBPixelFormat pixelFormat = MMSFB_PF_RGB16;
    int backBuffers = 0;
};
Config& config();
// Reads the configuration file; false with `error` set when it is missing or malformed.
bool loadConfig(const std::string& path, std::string& error);

constexpr int kScreenW = 800;
constexpr int kScreenH = 480;
// Rows painted and composed together, while they are in the cache (about 50 KiB of a
// full-width window).
constexpr int kBandRows = 16;

// One lock over the window tree, the widgets and the composition. Never held while slots run.
std::recursive_mutex& guiLock();
using GuiLock = std::lock_guard<std::recursive_mutex>;

// Where composed frames go: the framebuffer layer (RGB565) once the display is open.
void setLayer(unsigned char* base, int pitch);

inline uint16_t toRGB565(uint32_t argb) {
    return static_cast<uint16_t>(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) |
                                 ((argb >> 3) & 0x001F));
}
inline uint32_t argb(const MMSFBColor& c) {
    return (uint32_t(c.a) << 24) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}
// src over dst, straight alpha.
inline uint32_t blend(uint32_t dst, uint32_t src) {
    uint32_t sa = src >> 24;
    if (sa == 255) return src;
    if (sa == 0) return dst;
    uint32_t da = dst >> 24;
    if (da == 255) {
        uint32_t ia = 255 - sa;
        uint32_t r = (((src >> 16) & 255) * sa + ((dst >> 16) & 255) * ia + 127) / 255;
        uint32_t g = (((src >> 8) & 255) * sa + ((dst >> 8) & 255) * ia + 127) / 255;
        uint32_t b = ((src & 255) * sa + (dst & 255) * ia + 127) / 255;
        return 0xFF000000u | (r << 16) | (g << 8) | b;
    }
    uint32_t dw = da * (255 - sa) / 255;  // destination weight
    uint32_t oa = sa + dw;
    uint32_t r = (((src >> 16) & 255) * sa + ((dst >> 16) & 255) * dw) / oa;
    uint32_t g = (((src >> 8) & 255) * sa + ((dst >> 8) & 255) * dw) / oa;
    uint32_t b = ((src & 255) * sa + (dst & 255) * dw) / oa;
    return (oa << 24) | (r << 16) | (g << 8) | b;
}

// `rgb` with alpha `a` (1 to 255) over an opaque dst, exactly as blend(): red and blue side by
// side in one word, each sum below 65536, and (t + (t >> 8)) >> 8 with t = x + 128 is
// (x + 127) / 255.
inline uint32_t overOpaquePixel(uint32_t dst, uint32_t rgb, uint32_t a) {
    if (a == 255) return 0xFF000000u | rgb;
    const uint32_t ia = 255 - a;
    uint32_t rb = (rgb & 0xFF00FFu) * a + (dst & 0xFF00FFu) * ia + 0x800080u;
    uint32_t g = (rgb & 0xFF00u) * a + (dst & 0xFF00u) * ia + 0x8000u;
    rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
    g = ((g + ((g >> 8) & 0xFF00u)) >> 8) & 0xFF00u;
    return 0xFF000000u | rb | g;
}

// Inline: every widget is clipped to every band it is painted in.
inline MMSFBRectangle intersect(const MMSFBRectangle& a, const MMSFBRectangle& b) {
    const int x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
    const int x2 = std::min(a.x + a.w, b.x + b.w), y2 = std::min(a.y + a.h, b.y + b.h);
    if (x2 <= x1 || y2 <= y1) return {x1, y1, 0, 0};
    return {x1, y1, x2 - x1, y2 - y1};
}
MMSFBRectangle unite(const MMSFBRectangle& a, const MMSFBRectangle& b);
inline bool isEmpty(const MMSFBRectangle& r) {
    return r.w <= 0 || r.h <= 0;
}

// The drawing primitives. With `rgb565` (a copy of `pixels` in RGB565, same pitch, where every
// pixel is opaque) each writes what it changes into the copy as well, so the composition need
// not convert it.
//
// Draws `img` scaled to `dst` (nearest pixel), blended, only inside `clip` (both in the
// coordinates of `pixels`).
void drawImage(uint32_t* pixels, int pitch, const Image& img, const MMSFBRectangle& dst,
               const MMSFBRectangle& clip, uint16_t* rgb565 = nullptr);
// Whether n pixels are all c.
bool plainRow(const uint32_t* p, int n, uint32_t c);
// memcpy for the short rows of glyphs and picture runs: up to 64 bytes in pieces of 16, 8 or
// 4 (the last piece overlapping), without a call.
inline void copyShort(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    if (n > 64) {
        memcpy(d, s, n);
    } else if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16) memcpy(d + i, s + i, 16);
        memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        memcpy(d, s, 8);
        memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        memcpy(d, s, 4);
        memcpy(d + n - 4, s + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; i++) d[i] = s[i];
    }
}
// Without `pixels` (replace or an opaque colour), only the RGB565 copy is filled.
void fillRect(uint32_t* pixels, int pitch, const MMSFBRectangle& r, uint32_t color, bool replace,
              uint16_t* rgb565 = nullptr);

// Switches the label faces (the first gives the metrics; later ones fill missing glyphs).
// False, keeping the faces in use, when one cannot be loaded.
bool setFonts(const std::vector<std::string>& files);
// True when the faces in use load (the configured font until a theme names its own).
bool fontsReady();
// Text with the configured font: draws `utf8` in `box`, vertically centred, inside `clip`.
void drawText(uint32_t* pixels, int pitch, const std::string& utf8, int size, uint32_t color,
              MMSAlignment align, const MMSFBRectangle& box, const MMSFBRectangle& clip,
              uint16_t* rgb565 = nullptr);

// Recipes for widgets, from the dialog files (menu item templates are kept as recipes).
struct WidgetPlan {
    std::string type;  // widget, button, label, image, menu
    std::string name;
    MMSFBRectangle rect = {0, 0, 0, 0};  // relative to the parent element
    MMSFBColor bgcolor = {0, 0, 0, 0};
    MMSFBColor selbgcolor = {0, 0, 0, 0};
    bool hasSelBgColor = false;
    std::string images[4];
    bool visible = true;
    bool clickable = false;
    std::string data;
    int id = 0;
    // labels
    std::string text;
    MMSFBColor color = {255, 255, 255, 255};
    MMSFBColor selcolor = {255, 255, 255, 255};
    bool hasSelColor = false;
    int fontSize = 0;
    MMSAlignment alignment = MMSALIGNMENT_LEFT;
    std::vector<std::shared_ptr<WidgetPlan>> children;
    std::shared_ptr<WidgetPlan> itemTemplate;  // menus
    int spacing = 0;                           // item templates: gap between items
};

// Private access to windows and widgets for the framework's own modules.
struct Access {
    // Builds a widget tree from a recipe at (ox, oy) of `window`, under `parent`.
    static MMSWidget* build(const WidgetPlan& plan, MMSWindow* window, MMSWidget* parent, int ox,
                            int oy);
    static void setup(MMSWindow* w, const std::string& name, const MMSFBRectangle& geom,
                      const MMSFBColor& bg, const std::string& bgimage, bool focusable);
    static void addWidget(MMSWindow* w, MMSWidget* widget) { w->widgets.push_back(widget); }
    // Inserts a top-level window, or a child on top of its siblings.
    static void attach(MMSWindow* w, MMSWindow* parent);

    // Input routing.
    static MMSWindow* topLevelAt(int x, int y, bool pointer);
    static MMSWindow* childAt(MMSWindow* top, int x, int y);
    static bool alive(MMSWindow* w, uint64_t serial);
    static uint64_t serialOf(MMSWindow* w) { return w->serial; }
    static const std::vector<MMSWidget*>& childrenOf(MMSWidget* w) { return w->children; }
    static MMSFBRectangle rectOf(MMSWidget* w) { return w->rect; }
    static bool isClickable(MMSWidget* w) { return w->clickable; }
    static bool visibleOf(MMSWidget* w) { return w->visible; }
    static const std::string& nameOf(MMSWidget* w) { return w->name; }
    // Writes the tree of `stack` (the shown windows, bottom to top) for the simulated board.
    static void publishTree(const std::vector<MMSWindow*>& stack);
    static void markDirty(MMSWindow* w);
    // For drawing into the backing store: its RGB565 copy is converted again, and from now on
    // every paint keeps the store.
    static uint32_t* pixelsOf(MMSWindow* w) {
        for (int y = 0; y < w->geom.h; y++) ensureArgb(w, y);
        w->drawnInto = true;
        changed(w, {0, 0, w->geom.w, w->geom.h});
        return w->pixels.data();
    }
    // Paints window row y (and the rows after it that need it too) into the backing store if
    // the last paint left it out.
    static void ensureArgb(MMSWindow* w, int y);
    // A region of the backing store changes (or, with a new size, all of it).
    static void changed(MMSWindow* w, const MMSFBRectangle& r);
    // Makes the RGB565 copy and its row states (every row unconverted) if there are none.
    static void ensure565(MMSWindow* w) {
        if (!w->rgb565Rows.empty()) return;
        w->rgb565.resize(w->pixels.size());
        w->rgb565Rows.assign(static_cast<size_t>(w->geom.h), 0);
        w->rgb565Changed.assign(static_cast<size_t>(w->geom.h) * 2, 0);
    }
    static void resized(MMSWindow* w) {
        w->argbMissing.clear();
        w->drawnInto = false;
        w->rgb565.clear();
        w->rgb565Rows.clear();
        w->rgb565Changed.clear();
    }
    static MMSFBRectangle windowSize(MMSWindow* w) { return {0, 0, w->geom.w, w->geom.h}; }
    static MMSWidget* clickableAt(MMSWindow* w, int x, int y);
    static bool holds(MMSWindow* w, MMSWidget* widget);
    static bool emitBeforeInput(MMSWindow* w, uint64_t serial, MMSInputEvent* ev);
    static void emitClick(MMSWidget* widget, MMSWindow* window, uint64_t serial);
    static void setActive(MMSWindow* w);

    // Composition. Windows on the screen, bottom to top: main windows, then popups, each
    // followed by its shown children.
    static void collect(MMSWindow* w, std::vector<MMSWindow*>& out);
    // Composes `screen` into the layer; with `painted`, first repaints that window's part of it.
    static void compose(const MMSFBRectangle& screen, MMSWindow* painted = nullptr);
    // Repaints region `r` of the window; `keep`: into its backing store, even where the window
    // could leave it out.
    static void paintWindow(MMSWindow* w, const MMSFBRectangle& r, bool keep = false);
    static void updateWindowRect(MMSWindow* w, const MMSFBRectangle& r);
    static bool onScreen(MMSWindow* w);
    static MMSFBRectangle screenRect(MMSWindow* w);
    // Hides under the lock; returns the signals to emit onHide with (null when it was hidden).
    static std::shared_ptr<MMSWindow::Signals> hideLocked(MMSWindow* w);
    // The display time of a popup ran out.
    static void expire(MMSWindow* w, uint64_t serial);
    static void popupShown(MMSPopupWindow* p);
    static void popupCancel(MMSPopupWindow* p);
    // `rgb565`: the window's RGB565 copy, painted alongside (the window is opaque), or null.
    static void paintWidget(MMSWidget* wg, uint32_t* px, uint16_t* rgb565, int pitch,
                            const MMSFBRectangle& clip);
    static void emitHide(const std::shared_ptr<MMSWindow::Signals>& s, MMSWindow* w);
};

// Length of a display-time second (tests shorten it).
extern std::atomic<unsigned int> displayTimeUnitMs;

// Top-level windows in creation order (raiseToTop moves one to the end).
std::vector<MMSWindow*>& topLevels();

// Framework threads.
bool startEventThread();
bool eventThreadRunning();
bool startInputThread(const std::string& device);
void createInputManager();

}  // namespace mmsgui
