// Windows: the tree, showing and hiding, backing stores and the popup display time.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "mms_internal.h"
#include "mmsimagemanager.h"
#include "mmsinput.h"
#include "mmsthememanager.h"

using mmsgui::Access;
using mmsgui::GuiLock;
using mmsgui::guiLock;

// Shared with emitting threads, so a window deleted meanwhile never frees a running signal.
struct MMSWindow::Signals {
    sigc::signal<bool, MMSWindow*, MMSInputEvent*> beforeInput;
    sigc::signal<void, MMSWindow*> afterShow;
    sigc::signal<void, MMSWindow*> hide;
};

namespace mmsgui {

// Framework state lives until the process ends: detached framework threads may still use
// it while exit runs the static destructors.
std::atomic<unsigned int> displayTimeUnitMs{1000};

// Windows without a parent, in stacking order: the last one is on top. Hidden windows stay in the
// list. Use it with the GUI lock held.
std::vector<MMSWindow*>& topLevels() {
    static auto* v = new std::vector<MMSWindow*>();
    return *v;
}

namespace {

// Maps each existing window to its serial. An address alone is not enough to recognise a window,
// since a new one may be allocated where a deleted one was.
std::unordered_map<MMSWindow*, uint64_t>& liveWindows() {
    static auto* m = new std::unordered_map<MMSWindow*, uint64_t>();
    return *m;
}

// Starts at 1, so serial 0 matches no window; setActive uses 0 for none.
uint64_t nextSerial = 1;
MMSWindow* activeWindow = nullptr;
uint64_t activeSerial = 0;

}  // namespace

// Looks the pointer up without reading through it, so w may be dangling. The answer holds only
// while the caller keeps the GUI lock.
bool Access::alive(MMSWindow* w, uint64_t serial) {
    auto it = liveWindows().find(w);
    return it != liveWindows().end() && it->second == serial;
}

void Access::setup(MMSWindow* w, const std::string& name, const MMSFBRectangle& geom,
                   const MMSFBColor& bg, const std::string& bgimage, bool focusable) {
    w->name = name;
    // Negative sizes become 0, so the size of the pixel store below cannot turn into a huge
    // unsigned number.
    w->geom = {geom.x, geom.y, std::max(0, geom.w), std::max(0, geom.h)};
    w->pixels.assign(static_cast<size_t>(w->geom.w) * w->geom.h, 0);
    resized(w);
    w->bgcolor = bg;
    w->focusable = focusable;
    w->bgimagePath = bgimage;
    if (!bgimage.empty()) w->bgimage = mmsImageManager()->acquire(bgimage);
    w->dirty = true;
}

// Makes the window part of the tree, on top of its siblings. Until then onScreen is false for it,
// even when shown is set.
void Access::attach(MMSWindow* w, MMSWindow* parent) {
    GuiLock lk(guiLock());
    w->parent = parent;
    if (parent)
        parent->children.push_back(w);
    else
        topLevels().push_back(w);
}

// Positions are relative to the parent, so they add up to the root: a child at 10,20 in a parent
// at 100,50 is at 110,70. The size is the window's own and is not clipped to its parents.
MMSFBRectangle Access::screenRect(MMSWindow* w) {
    int x = 0, y = 0;
    for (MMSWindow* p = w; p; p = p->parent) {
        x += p->geom.x;
        y += p->geom.y;
    }
    return {x, y, w->geom.w, w->geom.h};
}

// True when the window and all its ancestors are shown and the root is a top-level window. The
// last test matters for a window whose parent was deleted: its parent is null then, but it was
// never put in the top-level list.
bool Access::onScreen(MMSWindow* w) {
    MMSWindow* p = w;
    for (; p; p = p->parent) {
        if (!p->shown) return false;
        if (!p->parent) break;
    }
    return std::find(topLevels().begin(), topLevels().end(), p) != topLevels().end();
}

// Paints region r0, in window coordinates, into the window's own buffers; composition is a
// separate step. keep demands that the ARGB pixels end up in the backing store, as ensureArgb
// needs.
void Access::paintWindow(MMSWindow* w, const MMSFBRectangle& r0, bool keep) {
    MMSFBRectangle r = intersect(r0, {0, 0, w->geom.w, w->geom.h});
    // A dirty window ignores the requested region and is painted whole, since changes made without
    // a refresh left no record of where they were.
    if (w->dirty) {
        r = {0, 0, w->geom.w, w->geom.h};
        w->dirty = false;
    }
    if (isEmpty(r)) return;
    const int pitch = w->geom.w;
    // A widget whose opaque background covers the whole region hides the window's own.
    const auto hides = [&](const MMSFBRectangle& area) {
        // One widget has to cover the region alone; two that cover half each do not count, and
        // their children are not looked at. The answer depends on the region, so it is asked again
        // when the region grows.
        return std::any_of(w->widgets.begin(), w->widgets.end(), [&](MMSWidget* wg) {
            const MMSFBColor& c = wg->selected || wg->focused ? wg->selbgcolor : wg->bgcolor;
            const MMSFBRectangle in = intersect(wg->rect, area);
            return wg->visible && c.a == 255 && in.x == area.x && in.y == area.y &&
                   in.w == area.w && in.h == area.h;
        });
    };
    bool hidden = hides(r);
    // An opaque window may leave its backing store out (painting through a band of scratch
    // rows): its RGB565 copy holds the pixels, and the rows are painted again, whole, before
    // anything reads them. Not once pixels were drawn straight into the store.
    const bool opaque = w->bgcolor.a == 255 || hidden;
    // Three things must hold: the result is opaque, nobody asked for the ARGB pixels, and no
    // direct drawing would be lost.
    const bool scratch = opaque && !keep && !w->drawnInto;
    const auto missing = [&](int y) {
        return !w->argbMissing.empty() && w->argbMissing[static_cast<size_t>(y)];
    };
    // A missing row holds no valid pixels in the store, so painting part of it would leave the
    // rest wrong while the row gets marked as present. The region is therefore widened: columns 50
    // to 69 of a window 320 wide become 0 to 319, for all its rows.
    if (!scratch && r.w < pitch)
        for (int y = r.y; y < r.y + r.h; y++)
            if (missing(y)) {
                r.x = 0, r.w = pitch;
                hidden = hides(r);
                break;
            }
    // A whole repaint replaces whatever was drawn directly, so later paints may use scratch rows
    // again. This one still goes to the store, as scratch was settled above.
    if (r.x == 0 && r.y == 0 && r.w == pitch && r.h == w->geom.h) w->drawnInto = false;
    // Over an opaque background everything drawn stays opaque: the RGB565 copy is painted
    // alongside, so the composition copies these rows instead of converting them.
    uint16_t* rgb565 = nullptr;
    if (w->bgcolor.a == 255 || hidden) {
        ensure565(w);
        rgb565 = w->rgb565.data();
        for (int y = r.y; y < r.y + r.h; y++) {
            uint8_t& state = w->rgb565Rows[static_cast<size_t>(y)];
            uint16_t* c = &w->rgb565Changed[static_cast<size_t>(y) * 2];
            // A row never converted is converted whole unless painted whole; columns changed
            // outside the painted ones stay to be converted.
            if (r.x == 0 && r.w == w->geom.w) state = 1;
            // c holds the first changed column and the one past the last. With columns 10 to 49
            // painted, a span of 20 to 30 is settled and cleared, but 5 to 30 stays because
            // columns 5 to 9 were not painted.
            if (state != 0 && c[0] >= r.x && c[1] <= r.x + r.w) c[0] = c[1] = 0;
        }
    } else {
        // Without an opaque background the RGB565 copy is not painted alongside; the region is
        // only recorded as changed.
        changed(w, r);
    }
    const auto paint = [&](uint32_t* px, const MMSFBRectangle& area) {
        if (scratch && !hidden && !w->bgimage) {
            // Scratch rows are read only where widgets draw over the background.
            fillRect(nullptr, pitch, area, argb(w->bgcolor), true, rgb565);
            // Walks all visible widgets with an explicit stack. The visiting order does not
            // matter, because each step lays down the same background colour before any widget is
            // painted.
            std::vector<MMSWidget*> open(w->widgets.begin(), w->widgets.end());
            while (!open.empty()) {
                MMSWidget* wg = open.back();
                open.pop_back();
                if (!wg->visible) continue;
                // The scratch rows still hold pixels from an earlier band or another window, so
                // the background has to be put under each widget before anything blends with it.
                fillRect(px, pitch, intersect(wg->rect, area), argb(w->bgcolor), true);
                open.insert(open.end(), wg->children.begin(), wg->children.end());
            }
        } else if (!hidden) {
            fillRect(px, pitch, area, argb(w->bgcolor), true, rgb565);
            if (w->bgimage)
                drawImage(px, pitch, *w->bgimage, {0, 0, w->geom.w, w->geom.h}, area, rgb565);
        }
        for (MMSWidget* wg : w->widgets) paintWidget(wg, px, rgb565, pitch, area);
    };
    if (!scratch) {
        paint(w->pixels.data(), r);
        // These rows are valid in the store again. Clearing whole rows is right even for a narrow
        // region, since it was widened if any of them was missing.
        if (!w->argbMissing.empty())
            std::fill(w->argbMissing.begin() + r.y, w->argbMissing.begin() + r.y + r.h, 0);
        return;
    }
    // One buffer serves all windows and is reused between paints, so its contents mean nothing at
    // the start of a band.
    static auto* rows = new std::vector<uint32_t>();  // under the GUI lock
    rows->resize(static_cast<size_t>(kBandRows) * pitch);
    if (w->argbMissing.empty()) w->argbMissing.assign(static_cast<size_t>(w->geom.h), 0);
    // With bands of 16 rows, a region of rows 5 to 44 would go as 5 to 20, 21 to 36 and 37 to 44.
    for (int y0 = r.y; y0 < r.y + r.h; y0 += kBandRows) {
        const int y1 = std::min(y0 + kBandRows, r.y + r.h);
        // Row y0 of the window is the first scratch row; nothing is drawn outside the band.
        paint(rows->data() - static_cast<ptrdiff_t>(y0) * pitch, {r.x, y0, r.w, y1 - y0});
        // A row painted only in part is marked missing as a whole, because its store pixels no
        // longer match what the RGB565 copy shows.
        std::fill(w->argbMissing.begin() + y0, w->argbMissing.begin() + y1, 1);
    }
}

// Call before reading row y of the backing store. Missing rows that follow directly are restored
// in the same pass, up to kBandRows, so a reader going down the window does not cause a repaint
// for each row.
void Access::ensureArgb(MMSWindow* w, int y) {
    if (w->argbMissing.empty() || !w->argbMissing[static_cast<size_t>(y)]) return;
    int y1 = y + 1;
    while (y1 < std::min(w->geom.h, y + kBandRows) && w->argbMissing[static_cast<size_t>(y1)]) y1++;
    // Full width, with keep set: that rules out scratch rows, so the pixels go into the store and
    // the missing marks are cleared.
    paintWindow(w, {0, y, w->geom.w, y1 - y}, true);
}

// Brings a changed region, in window coordinates, to the screen. For a window that is not on the
// screen the change is only remembered, through the dirty flag.
void Access::updateWindowRect(MMSWindow* w, const MMSFBRectangle& r) {
    if (!onScreen(w)) {
        w->dirty = true;
        return;
    }
    const MMSFBRectangle all = {0, 0, w->geom.w, w->geom.h};
    // An earlier change without refresh widens the region to the whole window, which is why the
    // flag can be cleared next.
    const MMSFBRectangle wr = w->dirty ? all : intersect(r, all);
    w->dirty = false;
    if (isEmpty(wr)) return;
    MMSFBRectangle s = screenRect(w);
    compose({s.x + wr.x, s.y + wr.y, wr.w, wr.h}, w);
}

// Hides with the GUI lock held by the caller and returns the signals, to be emitted with emitHide
// once the lock is released. A window already hidden gives null, so onHide does not fire a second
// time.
std::shared_ptr<MMSWindow::Signals> Access::hideLocked(MMSWindow* w) {
    if (!w->shown) return nullptr;
    w->hiding = true;
    // Asked before shown is cleared, since onScreen would be false afterwards and the area would
    // never be composed again.
    bool was = onScreen(w);
    w->shown = false;
    if (auto* pw = dynamic_cast<MMSPopupWindow*>(w)) {
        popupCancel(pw);
    }
    if (was) compose(screenRect(w));
    w->hiding = false;
    return w->signals;
}

void Access::emitHide(const std::shared_ptr<MMSWindow::Signals>& s, MMSWindow* w) {
    if (s) s->hide.emit(w);
}

// Picks the top-level window for an event. Pointer events go by position; others go to the active
// window, or nowhere if that one was deleted. A modal popup gets both kinds, even for a point
// outside its rectangle.
MMSWindow* Access::topLevelAt(int x, int y, bool pointer) {
    auto& tl = topLevels();
    // A shown modal popup takes everything.
    for (auto it = tl.rbegin(); it != tl.rend(); ++it)
        if ((*it)->kind == MMSWINDOW_POPUP && (*it)->shown && (*it)->modal) return *it;
    if (!pointer) return alive(activeWindow, activeSerial) ? activeWindow : nullptr;
    for (int pass = 0; pass < 2; pass++) {
        for (auto it = tl.rbegin(); it != tl.rend(); ++it) {
            MMSWindow* w = *it;
            // The first pass looks at popups only and the second at the other kinds, so a popup
            // wins over a main window wherever the two stand in the list.
            if ((pass == 0) != (w->kind == MMSWINDOW_POPUP)) continue;
            if (!w->shown || !w->focusable) continue;
            MMSFBRectangle r = screenRect(w);
            if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return w;
        }
    }
    return nullptr;
}

// Finds the deepest focusable child at the point, topmost sibling first, or null if top itself
// should take it. A child that is not focusable is still searched for focusable children of its
// own; if it has none, the siblings beneath get their turn.
MMSWindow* Access::childAt(MMSWindow* top, int x, int y) {
    for (auto it = top->children.rbegin(); it != top->children.rend(); ++it) {
        MMSWindow* c = *it;
        if (!c->shown) continue;
        MMSFBRectangle r = screenRect(c);
        if (x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h) continue;
        if (MMSWindow* deeper = childAt(c, x, y)) return deeper;
        if (c->focusable) return c;
    }
    return nullptr;
}

// True means a slot took the event and the remaining ones were not called. The GUI lock is held
// only while the slots are copied, not while they run.
bool Access::emitBeforeInput(MMSWindow* w, uint64_t serial, MMSInputEvent* ev) {
    // The slots are called one by one until one takes the event; copies, so a slot may
    // disconnect itself or delete the window.
    std::vector<sigc::slot<bool, MMSWindow*, MMSInputEvent*>> slots;
    {
        GuiLock lk(guiLock());
        // A window deleted or hidden by an earlier callback receives nothing further.
        if (!alive(w, serial) || !onScreen(w)) return false;
        for (auto& s : w->signals->beforeInput.slots())
            if (!s.empty() && !s.blocked()) slots.push_back(s);
    }
    for (auto& s : slots)
        if (!s.empty() && s(w, ev)) return true;
    return false;
}

void Access::setActive(MMSWindow* w) {
    GuiLock lk(guiLock());
    activeWindow = w;
    // The serial is stored with the pointer so that topLevelAt notices a deleted window, even if a
    // new one has its address.
    activeSerial = w && liveWindows().count(w) ? liveWindows()[w] : 0;
}

// Popup display time: one waiting thread per popup, made at its first countdown.
struct PopupCountdown {
    // Guards the mutable fields below. Where both locks are needed, the GUI lock is taken first
    // and this one second.
    std::mutex mu;
    std::condition_variable cv;
    bool quit = false;
    bool armed = false;
    bool threadStarted = false;
    unsigned int seconds = 0;
    std::chrono::steady_clock::time_point deadline;
    MMSPopupWindow* window = nullptr;
    uint64_t serial = 0;

    // With `mu` held.
    static void arm(const std::shared_ptr<PopupCountdown>& c) {
        // The unit is normally 1000 ms, so 5 seconds give 5000 ms; a unit of 10 shortens that to
        // 50 ms. The product is 64 bits wide so that long times do not overflow. Arming again
        // while a countdown runs replaces the deadline and so starts it afresh.
        c->deadline = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(uint64_t(c->seconds) * displayTimeUnitMs.load());
        c->armed = true;
        if (!c->threadStarted) {
            try {
                std::thread(&PopupCountdown::run, c).detach();
                c->threadStarted = true;
            } catch (const std::system_error&) {
                // With no thread nothing would expire, so the popup stays until it is hidden
                // otherwise. threadStarted is still false, and the next arm tries again.
                c->armed = false;
            }
        }
        c->cv.notify_all();
    }

    // The thread holds its own reference, so the countdown outlives a deleted popup until this
    // loop has seen quit.
    static void run(std::shared_ptr<PopupCountdown> c) {
        std::unique_lock<std::mutex> lk(c->mu);
        while (!c->quit) {
            if (!c->armed) {
                c->cv.wait(lk);
                continue;
            }
            // State and deadline are checked again after each wake-up. A restart, a cancel or a
            // wake-up without cause is thus handled by the same loop.
            if (std::chrono::steady_clock::now() < c->deadline) {
                c->cv.wait_until(lk, c->deadline);
                continue;
            }
            c->armed = false;
            // Must be released here: expire takes the GUI lock and then, through popupCancel, this
            // mutex again. Keeping it would block this thread on itself and reverse the lock
            // order.
            lk.unlock();
            Access::expire(c->window, c->serial);
            lk.lock();
        }
    }
};

// Runs on the countdown thread. The popup may have been deleted after the deadline passed, so it
// is touched only if address and serial still match; s stays null otherwise and nothing is
// emitted.
void Access::expire(MMSWindow* w, uint64_t serial) {
    std::shared_ptr<MMSWindow::Signals> s;
    {
        GuiLock g(guiLock());
        if (alive(w, serial)) s = hideLocked(w);
    }
    emitHide(s, w);
}

void Access::popupShown(MMSPopupWindow* p) {
    std::lock_guard<std::mutex> lk(p->countdown->mu);
    // Zero seconds means no time limit: the popup stays until something hides it.
    if (p->countdown->seconds > 0) PopupCountdown::arm(p->countdown);
}

void Access::popupCancel(MMSPopupWindow* p) {
    std::lock_guard<std::mutex> lk(p->countdown->mu);
    // The thread is not woken; at the old deadline it finds nothing armed and goes back to
    // waiting.
    p->countdown->armed = false;
}

}  // namespace mmsgui

// ---- MMSWindow

MMSWindow::MMSWindow(MMSWindowKind kind, const std::string& name)
    : signals(std::make_shared<Signals>()),
      onBeforeHandleInput(signals->beforeInput),
      onAfterShow(signals->afterShow),
      onHide(signals->hide),
      kind(kind),
      name(name),
      geom{0, 0, 0, 0},
      surface(this) {
    GuiLock lk(guiLock());
    // Registered from construction on, before the window is attached to the tree.
    serial = mmsgui::nextSerial++;
    mmsgui::liveWindows()[this] = serial;
}

MMSWindow::~MMSWindow() {
    GuiLock lk(guiLock());
    // Both values are read first: once the window has left its parent and the list, its place on
    // the screen can no longer be worked out.
    bool was = Access::onScreen(this);
    MMSFBRectangle r = Access::screenRect(this);
    auto& tl = mmsgui::topLevels();
    if (parent) {
        auto& sib = parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    } else {
        tl.erase(std::remove(tl.begin(), tl.end(), this), tl.end());
    }
    // Children leave the tree with it; their owners delete them.
    for (MMSWindow* c : children) c->parent = nullptr;
    children.clear();
    shown = false;
    // From here on alive() is false, so expirations, clicks and input still on their way to this
    // window are dropped.
    mmsgui::liveWindows().erase(this);
    for (MMSWidget* wg : widgets) delete wg;
    widgets.clear();
    // Composed last, when the window is out of the tree, so that what lay beneath it appears.
    if (was) Access::compose(r);
}

MMSWidget* MMSWindow::findWidget(const std::string& n) {
    GuiLock lk(guiLock());
    for (MMSWidget* wg : widgets) {
        if (wg->getName() == n) return wg;
        if (MMSWidget* c = wg->findChild(n)) return c;
    }
    return nullptr;
}

std::string MMSWindow::getName() {
    GuiLock lk(guiLock());
    return name;
}

bool MMSWindow::show() {
    std::shared_ptr<Signals> s;
    {
        GuiLock lk(guiLock());
        // Showing a shown window does nothing: no repaint, no new countdown and no onAfterShow.
        if (shown) return true;
        shown = true;
        // Under a hidden parent only the flag is set; the window appears once its parents are
        // shown. A popup's countdown starts in either case.
        if (Access::onScreen(this)) {
            dirty = true;  // a shown window is drawn afresh
            Access::compose(Access::screenRect(this));
        }
        if (auto* pw = dynamic_cast<MMSPopupWindow*>(this)) {
            Access::popupShown(pw);
        }
        s = signals;
    }
    // Emitted without the GUI lock, through a reference of its own, so a slot may delete the
    // window.
    s->afterShow.emit(this);
    return true;
}

// Both arguments are ignored: the window is already off the screen when this returns.
bool MMSWindow::hide(bool, bool) {
    std::shared_ptr<Signals> s;
    {
        GuiLock lk(guiLock());
        s = Access::hideLocked(this);
    }
    Access::emitHide(s, this);
    return true;
}

bool MMSWindow::isShown() {
    GuiLock lk(guiLock());
    return shown;
}

bool MMSWindow::willHide() {
    // Read without the GUI lock, since hideLocked's callers hold it for as long as the flag is
    // true; another thread waiting for it would only see false.
    return hiding;
}

void MMSWindow::waitUntilShown() {
    // Showing and hiding finish their drawing under the GUI lock, so getting it once waits for one
    // in progress. It does not wait for a show that has yet to begin.
    GuiLock lk(guiLock());
}
void MMSWindow::waitUntilHidden() {
    GuiLock lk(guiLock());
}

void MMSWindow::raiseToTop() {
    GuiLock lk(guiLock());
    auto& sib = parent ? parent->children : mmsgui::topLevels();
    auto it = std::find(sib.begin(), sib.end(), this);
    // Nothing to do when the window is not in the tree or is already on top, which saves a
    // composition.
    if (it == sib.end() || it + 1 == sib.end()) return;
    sib.erase(it);
    sib.push_back(this);
    if (Access::onScreen(this)) Access::compose(Access::screenRect(this));
}

// Takes screen coordinates but stores them relative to the parent: with the parent at 100,50,
// moving to 130,80 stores 30,30. The children move along, as their positions are relative too.
void MMSWindow::moveTo(int x, int y, bool refresh) {
    GuiLock lk(guiLock());
    MMSFBRectangle old = Access::screenRect(this);
    MMSFBRectangle p = parent ? Access::screenRect(parent) : MMSFBRectangle{0, 0, 0, 0};
    geom.x = x - p.x;
    geom.y = y - p.y;
    // The old and new places are composed together, so the area left behind is redrawn as well.
    if (refresh && Access::onScreen(this))
        Access::compose(mmsgui::unite(old, Access::screenRect(this)));
}

void MMSWindow::setWidth(const std::string& width) {
    const char* s = width.c_str();
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    // Accepts a whole number followed by exactly px, from 0 to 10000: 320px works, while 320, 50%
    // and an empty string leave the width as it was.
    if (end == s || std::string(end) != "px" || v < 0 || v > 10000) return;
    GuiLock lk(guiLock());
    MMSFBRectangle old = Access::screenRect(this);
    geom.w = static_cast<int>(v);
    // The row length changes with the width, so the old pixels are useless; the store starts out
    // empty and the dirty flag has the whole window painted again.
    pixels.assign(static_cast<size_t>(geom.w) * geom.h, 0);
    Access::resized(this);
    dirty = true;
    if (Access::onScreen(this)) Access::compose(mmsgui::unite(old, Access::screenRect(this)));
}

MMSFBRectangle MMSWindow::getGeometry() {
    GuiLock lk(guiLock());
    return Access::screenRect(this);
}

void MMSWindow::setBgImage(const std::string& path) {
    // Decoded before the GUI lock is taken, so other threads keep drawing meanwhile.
    std::shared_ptr<mmsgui::Image> img = path.empty() ? nullptr : mmsImageManager()->acquire(path);
    GuiLock lk(guiLock());
    bgimagePath = path;
    bgimage = img;
    dirty = true;
    Access::updateWindowRect(this, {0, 0, geom.w, geom.h});
}

std::string MMSWindow::getBgImage() {
    GuiLock lk(guiLock());
    return bgimagePath;
}

void MMSWindow::setBgColor(const MMSFBColor& color) {
    GuiLock lk(guiLock());
    bgcolor = color;
    dirty = true;
    Access::updateWindowRect(this, {0, 0, geom.w, geom.h});
}

void MMSWindow::setModal(bool m) {
    GuiLock lk(guiLock());
    modal = m;
}

void MMSWindow::setFocusable(bool f) {
    GuiLock lk(guiLock());
    focusable = f;
}

void MMSWindow::refresh() {
    GuiLock lk(guiLock());
    dirty = true;
    Access::updateWindowRect(this, {0, 0, geom.w, geom.h});
}

// The surface is a member of the window, so the pointer is valid only as long as the window is.
MMSFBSurface* MMSWindow::getSurface() {
    return &surface;
}

MMSImageManager* MMSWindow::getImageManager() {
    return mmsImageManager();
}

void MMSWindow::setPersistent(bool p) {
    GuiLock lk(guiLock());
    persistent = p;
}

// ---- popup windows

MMSPopupWindow::MMSPopupWindow(const std::string& name)
    : MMSWindow(MMSWINDOW_POPUP, name), countdown(std::make_shared<mmsgui::PopupCountdown>()) {
    // Set before a thread can exist and not changed later, so run() may read both without the
    // mutex.
    countdown->window = this;
    countdown->serial = Access::serialOf(this);
}

MMSPopupWindow::~MMSPopupWindow() {
    {
        std::lock_guard<std::mutex> lk(countdown->mu);
        // Set under the mutex, so the thread cannot miss it between checking quit and starting to
        // wait. The thread is detached and not waited for; it ends by itself.
        countdown->quit = true;
    }
    countdown->cv.notify_all();
}

// On a popup already shown, a new time counts from now and not from when it appeared; 0 stops the
// countdown and leaves the popup up. isShown takes the GUI lock a second time here.
void MMSPopupWindow::setDisplayTime(unsigned int seconds) {
    GuiLock lk(guiLock());
    std::lock_guard<std::mutex> cl(countdown->mu);
    countdown->seconds = seconds;
    if (seconds == 0)
        countdown->armed = false;
    else if (isShown())
        mmsgui::PopupCountdown::arm(countdown);
    countdown->cv.notify_all();
}
