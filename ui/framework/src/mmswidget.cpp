// Widgets: state, image attributes, drawing, labels and menus.
#include <algorithm>

#include "mms_internal.h"
#include "mmsimagemanager.h"
#include "mmsthememanager.h"

using mmsgui::Access;
using mmsgui::GuiLock;
using mmsgui::guiLock;

// Held through a shared pointer, so emitClick can keep the signal alive while a slot deletes the
// widget.
struct MMSWidget::Signals {
    sigc::signal<void, MMSWidget*> click;
};

namespace {

// Indices into attrs. WidgetPlan's images use the same order, since build copies them index by
// index.
enum { IMAGE = 0, SELIMAGE = 1, IMAGE_P = 2, SELIMAGE_P = 3 };

}  // namespace

MMSWidget::MMSWidget() : signals(std::make_shared<Signals>()), onClick(signals->click) {}

// A widget owns its children, so the delete runs down the whole subtree. It does not leave its
// parent's list; whoever deletes a single widget must drop it there too, as clear() does for its
// items.
MMSWidget::~MMSWidget() {
    for (MMSWidget* c : children) delete c;
}

// Repaints the widget's rectangle of its window now (or marks the window for a repaint).
static void repaint(MMSWidget*, const MMSFBRectangle& rect, MMSWindow* window) {
    if (window) Access::updateWindowRect(window, rect);
}

std::string MMSWidget::getName() {
    GuiLock lk(guiLock());
    return name;
}

// rect is relative to the window, not to the parent widget, so adding the window's screen position
// is enough: a window at 100,50 and a widget at 10,5 give 110,55. Without a window the bare rect
// is returned.
MMSFBRectangle MMSWidget::getGeometry() {
    GuiLock lk(guiLock());
    if (!window) return rect;
    MMSFBRectangle s = Access::screenRect(window);
    return {s.x + rect.x, s.y + rect.y, rect.w, rect.h};
}

MMSWindow* MMSWidget::getRootWindow() {
    GuiLock lk(guiLock());
    return window;
}

// Shared by the four state setters, which pass the flag as a member pointer. Without refresh the
// window is only marked dirty, and its next paint then covers the whole window.
void MMSWidget::setFlag(bool MMSWidget::*flag, bool value, bool refresh) {
    GuiLock lk(guiLock());
    // Setting the same value with refresh still redraws: it may follow a change made without.
    if (this->*flag == value && !refresh) return;
    this->*flag = value;
    if (refresh)
        repaint(this, rect, window);
    else if (window)
        Access::markDirty(window);
}

bool MMSWidget::isVisible() {
    GuiLock lk(guiLock());
    return visible;
}
void MMSWidget::setVisible(bool v, bool refresh) {
    setFlag(&MMSWidget::visible, v, refresh);
}
bool MMSWidget::isPressed() {
    GuiLock lk(guiLock());
    return pressed;
}
void MMSWidget::setPressed(bool v, bool refresh) {
    setFlag(&MMSWidget::pressed, v, refresh);
}
bool MMSWidget::isSelected() {
    GuiLock lk(guiLock());
    return selected;
}
void MMSWidget::setSelected(bool v, bool refresh) {
    setFlag(&MMSWidget::selected, v, refresh);
}
bool MMSWidget::isFocused() {
    GuiLock lk(guiLock());
    return focused;
}
void MMSWidget::setFocus(bool v, bool refresh) {
    setFlag(&MMSWidget::focused, v, refresh);
}

void MMSWidget::setAttr(int which, const std::string& path, bool load, bool refresh) {
    // Decode outside the GUI lock: a slow PNG must not stall other threads' drawing.
    std::shared_ptr<mmsgui::Image> img;
    // With load false the path is kept but no picture. paintWidget then stops at this attribute
    // and draws nothing for it, rather than falling back to the next one.
    if (load && !path.empty()) img = mmsImageManager()->acquire(path);
    GuiLock lk(guiLock());
    attrs[which].path = path;
    attrs[which].image = img;
    if (refresh)
        repaint(this, rect, window);
    else if (window)
        Access::markDirty(window);
}

std::string MMSWidget::getAttr(int which) {
    GuiLock lk(guiLock());
    return attrs[which].path;
}

void MMSWidget::setImage(const std::string& p, bool l, bool r) {
    setAttr(IMAGE, p, l, r);
}
void MMSWidget::setSelImage(const std::string& p, bool l, bool r) {
    setAttr(SELIMAGE, p, l, r);
}
void MMSWidget::setImage_p(const std::string& p, bool l, bool r) {
    setAttr(IMAGE_P, p, l, r);
}
void MMSWidget::setSelImage_p(const std::string& p, bool l, bool r) {
    setAttr(SELIMAGE_P, p, l, r);
}
std::string MMSWidget::getImage() {
    return getAttr(IMAGE);
}
std::string MMSWidget::getSelImage() {
    return getAttr(SELIMAGE);
}
std::string MMSWidget::getImage_p() {
    return getAttr(IMAGE_P);
}
std::string MMSWidget::getSelImage_p() {
    return getAttr(SELIMAGE_P);
}

std::string MMSWidget::getData() {
    GuiLock lk(guiLock());
    return data;
}
void MMSWidget::setData(const std::string& d) {
    GuiLock lk(guiLock());
    data = d;
}
int MMSWidget::getId() {
    GuiLock lk(guiLock());
    return id;
}
void MMSWidget::setId(int i) {
    GuiLock lk(guiLock());
    id = i;
}

// Depth first, each child before its own children, so the first match in that order wins when
// names repeat. The recursion takes the GUI lock again at each level, which needs a lock its
// holder may re-enter.
MMSWidget* MMSWidget::findChild(const std::string& n) {
    GuiLock lk(guiLock());
    for (MMSWidget* c : children) {
        if (c->name == n) return c;
        if (MMSWidget* d = c->findChild(n)) return d;
    }
    return nullptr;
}

// Hook for what goes over the background and picture but under the children. The plain widget adds
// nothing; labels draw their text here.
void MMSWidget::drawContent(uint32_t*, uint16_t*, int, const MMSFBRectangle&,
                            const MMSFBRectangle&) {}

namespace mmsgui {

// Paints the widget, then its children, so children come out on top. An invisible widget hides its
// whole subtree. Coordinates are the window's, and nothing is drawn outside clip.
void Access::paintWidget(MMSWidget* wg, uint32_t* px, uint16_t* rgb565, int pitch,
                         const MMSFBRectangle& clip) {
    if (!wg->visible) return;
    MMSFBRectangle r = intersect(wg->rect, clip);
    if (!isEmpty(r)) {
        // Focus looks the same as selection, here and in the label's text colour.
        bool sel = wg->selected || wg->focused;
        fillRect(px, pitch, r, argb(sel ? wg->selbgcolor : wg->bgcolor), false, rgb565);
        // The look follows the state; the first attribute of the chain that holds a picture.
        static const int chains[4][4] = {
            {IMAGE, -1, -1, -1},                     // normal
            {IMAGE_P, IMAGE, -1, -1},                // pressed
            {SELIMAGE, IMAGE, -1, -1},               // selected
            {SELIMAGE_P, IMAGE_P, SELIMAGE, IMAGE},  // pressed and selected
        };
        // Pressed adds 1 and selected adds 2: a pressed, focused widget uses row 3 and tries
        // SELIMAGE_P, IMAGE_P, SELIMAGE, then IMAGE.
        const int* chain = chains[(wg->pressed ? 1 : 0) + (sel ? 2 : 0)];
        for (int i = 0; i < 4 && chain[i] >= 0; i++) {
            const MMSWidget::Attr& a = wg->attrs[chain[i]];
            // Only an empty path moves on along the chain. A path whose picture is absent still
            // ends the search.
            if (a.path.empty()) continue;
            if (a.image) drawImage(px, pitch, *a.image, wg->rect, r, rgb565);
            break;
        }
        wg->drawContent(px, rgb565, pitch, wg->rect, r);
    }
    // Outside the test above because a child may lie beyond its parent's rectangle; it is clipped
    // to the painted region, not to the parent.
    for (MMSWidget* c : wg->children) paintWidget(c, px, rgb565, pitch, clip);
}

void Access::markDirty(MMSWindow* w) {
    w->dirty = true;
}

// Makes the widget a plan describes, with its subtree, and returns it to the caller, who must put
// it in an owning list. ox and oy are the parent's origin in the window: a plan at 10,5 under a
// parent at 100,50 lands at 110,55. A type not named here becomes a plain MMSWidget.
MMSWidget* Access::build(const WidgetPlan& plan, MMSWindow* window, MMSWidget* parent, int ox,
                         int oy) {
    MMSWidget* w;
    if (plan.type == "label") {
        auto* l = new MMSLabelWidget();
        l->text = plan.text;
        l->color = plan.color;
        // Without a selected colour of its own the label keeps its normal one, so selection
        // changes nothing in the text. The background below falls back in the same way.
        l->selcolor = plan.hasSelColor ? plan.selcolor : plan.color;
        l->fontSize = plan.fontSize;
        l->alignment = plan.alignment;
        w = l;
    } else if (plan.type == "button") {
        w = new MMSButtonWidget();
    } else if (plan.type == "image") {
        w = new MMSImageWidget();
    } else if (plan.type == "menu") {
        auto* m = new MMSMenuWidget();
        m->itemTemplate = plan.itemTemplate;
        w = m;
    } else {
        w = new MMSWidget();
    }
    w->name = plan.name;
    w->window = window;
    w->parent = parent;
    w->rect = {ox + plan.rect.x, oy + plan.rect.y, plan.rect.w, plan.rect.h};
    w->bgcolor = plan.bgcolor;
    w->selbgcolor = plan.hasSelBgColor ? plan.selbgcolor : plan.bgcolor;
    w->visible = plan.visible;
    w->clickable = plan.clickable;
    w->data = plan.data;
    w->id = plan.id;
    for (int i = 0; i < 4; i++) {
        w->attrs[i].path = plan.images[i];
        if (!plan.images[i].empty()) w->attrs[i].image = mmsImageManager()->acquire(plan.images[i]);
    }
    // w->rect already includes the offsets of all the ancestors, so it is the origin for the next
    // level down.
    for (const auto& c : plan.children)
        w->children.push_back(build(*c, window, w, w->rect.x, w->rect.y));
    return w;
}

namespace {

// Finds the topmost visible clickable widget at a point given in window coordinates. Children are
// tried before their parent's rectangle is looked at, so a child reaching outside its parent can
// still be hit. A widget that is not clickable lets the point through to what lies below.
MMSWidget* hitIn(const std::vector<MMSWidget*>& list, int x, int y) {
    // Topmost first: later widgets and children are drawn over earlier ones.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        MMSWidget* w = *it;
        if (!w->isVisible()) continue;
        if (MMSWidget* c = hitIn(Access::childrenOf(w), x, y)) return c;
        MMSFBRectangle r = Access::rectOf(w);
        // The right and bottom edges are outside: x 10 with width 20 takes 10 to 29, so adjoining
        // widgets never both match.
        if (Access::isClickable(w) && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)
            return w;
    }
    return nullptr;
}

// Compares addresses only and never reads through target, so it may be asked about a widget that
// has been deleted.
bool holdsIn(const std::vector<MMSWidget*>& list, MMSWidget* target) {
    for (MMSWidget* w : list)
        if (w == target || holdsIn(Access::childrenOf(w), target)) return true;
    return false;
}

}  // namespace

MMSWidget* Access::clickableAt(MMSWindow* w, int x, int y) {
    MMSFBRectangle s = screenRect(w);
    return hitIn(w->widgets, x - s.x, y - s.y);
}

bool Access::holds(MMSWindow* w, MMSWidget* widget) {
    return holdsIn(w->widgets, widget);
}

// The checks run under the GUI lock, but the slots run after it is released, so a slow handler
// does not hold up drawing. The shared pointer taken inside keeps the signal valid if a slot
// deletes the widget.
void Access::emitClick(MMSWidget* widget, MMSWindow* window, uint64_t serial) {
    std::shared_ptr<MMSWidget::Signals> s;
    {
        GuiLock lk(guiLock());
        // Its window may have gone since the release was routed.
        if (!alive(window, serial) || !holds(window, widget)) return;
        s = widget->signals;
    }
    s->click.emit(widget);
}

}  // namespace mmsgui

// ---- labels

void MMSLabelWidget::setText(const std::string& t, bool refresh) {
    GuiLock lk(guiLock());
    // Kept untranslated, and getText returns it that way; the translation is made at drawing time.
    text = t;
    if (refresh)
        repaint(this, rect, window);
    else if (window)
        Access::markDirty(window);
}

std::string MMSLabelWidget::getText() {
    GuiLock lk(guiLock());
    return text;
}

void MMSLabelWidget::setColor(const MMSFBColor& c, bool refresh) {
    GuiLock lk(guiLock());
    color = c;
    if (refresh)
        repaint(this, rect, window);
    else if (window)
        Access::markDirty(window);
}

void MMSLabelWidget::setSelColor(const MMSFBColor& c, bool refresh) {
    GuiLock lk(guiLock());
    selcolor = c;
    if (refresh)
        repaint(this, rect, window);
    else if (window)
        Access::markDirty(window);
}

void MMSLabelWidget::drawContent(uint32_t* px, uint16_t* rgb565, int pitch,
                                 const MMSFBRectangle& box, const MMSFBRectangle& clip) {
    if (text.empty()) return;
    // Looked up at each draw, so a repaint is enough to show the text in a newly chosen language.
    std::string shown = mmsWindowManager()->getTranslator()->translate(text);
    const MMSFBColor& c = (selected || focused) ? selcolor : color;
    // A size of zero or less stands for the configured default.
    int size = fontSize > 0 ? fontSize : mmsgui::config().fontSize;
    mmsgui::drawText(px, pitch, shown, size, mmsgui::argb(c), alignment, box, clip, rgb565);
}

// ---- menus

MMSMenuWidget::~MMSMenuWidget() = default;

// The items are deleted, so pointers from addItem or getItem are invalid afterwards. The whole
// menu is repainted, as the items may have covered any part of it.
void MMSMenuWidget::clear() {
    GuiLock lk(guiLock());
    for (MMSWidget* c : children) delete c;
    children.clear();
    repaint(this, rect, window);
}

// Returns null when the menu has no template. The menu owns the new item.
MMSWidget* MMSMenuWidget::addItem() {
    GuiLock lk(guiLock());
    if (!itemTemplate) return nullptr;
    // Item i sits at the template's offset, i item heights (plus spacing) down the menu.
    int step = itemTemplate->rect.h + itemTemplate->spacing;
    // With the menu at y 100, a template 40 high and spacing 5, the third item starts from 100 + 2
    // * 45 = 190; build then adds the template's own offset.
    int y = rect.y + static_cast<int>(children.size()) * step;
    MMSWidget* item = Access::build(*itemTemplate, window, this, rect.x, y);
    children.push_back(item);
    repaint(this, Access::rectOf(item), window);
    return item;
}

unsigned int MMSMenuWidget::getSize() {
    GuiLock lk(guiLock());
    return static_cast<unsigned int>(children.size());
}

// An index past the end gives null, so callers can walk the items until it does.
MMSWidget* MMSMenuWidget::getItem(unsigned int index) {
    GuiLock lk(guiLock());
    return index < children.size() ? children[index] : nullptr;
}
