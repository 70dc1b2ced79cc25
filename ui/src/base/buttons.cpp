// The button table of BaseCtrl: registration, the press and release hit tests, the state
// positions and the image names of a button's looks.
#include <cstdio>

#include "base/base_ctrl.h"
#include "ui_log.h"

namespace {

// The right and bottom edges are exclusive: with r.x 10 and r.w 20, x hits from 10 to 29, so
// buttons that touch share no pixel.
bool contains(MMSWidget* w, int x, int y) {
    MMSFBRectangle r = w->getGeometry();
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

// Only the formatted suffix has to fit the buffer; base is joined outside it and may be of any
// length. Index 3 with "_%02d.png" appends "_03.png".
std::string format(const char* fmt, const std::string& base, int index) {
    char buf[64];
    snprintf(buf, sizeof buf, fmt, index);
    return base + buf;
}

// Selected and unselected get the same picture, so only a press changes the look.
void setLooks(MMSWidget* w, const std::string& normal, const std::string& pressed) {
    w->setImage(normal);
    w->setSelImage(normal);
    w->setImage_p(pressed);
    w->setSelImage_p(pressed);
}

}  // namespace

// companion is 0 for a plain button, 1 for an image and 2 for a label named "<name>-value". The
// result is 1 only when an entry was appended; every failure returns 0 and leaves the table as it
// was.
int BaseCtrl::addButton(MMSWindow* window, const std::string& n, int count,
                        const std::vector<std::string>& pairs, int companion) {
    MMSWidget* w = window ? window->findWidget(n) : nullptr;
    if (!w) {
        if (companion == 0) UI_LOG(name.c_str(), "Not Exist Current Widget");
        return 0;
    }
    auto b = std::make_unique<ButtonDesc>();
    // Even entries are labels, odd ones images. Skipped empties close the gap, so the two lists
    // can differ in length: the pairs ("A", "") and ("B", "b.png") give two labels but one image,
    // which then belongs to position 0.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (!pairs[i].empty()) b->labels.push_back(pairs[i]);
        if (!pairs[i + 1].empty()) b->images.push_back(pairs[i + 1]);
    }
    if (companion != 0) {
        MMSWidget* v = window->findWidget(n + "-value");
        // The cast gives null both for an absent widget and for one of another type, so both end
        // in the failure branch below.
        if (companion == 1) b->valueImage = dynamic_cast<MMSImageWidget*>(v);
        if (companion == 2) b->valueLabel = dynamic_cast<MMSLabelWidget*>(v);
        if (!b->valueImage && !b->valueLabel) {
            // The board's build ended the program here; a dialog without the companion only
            // loses this button.
            UI_LOG(name.c_str(), "%s-value widget is missing", n.c_str());
            return 0;
        }
    }
    b->widget = w;
    b->itemPos = 0;
    b->itemCount = count;
    std::lock_guard<std::recursive_mutex> lock(buttonsLock);
    buttons.push_back(std::move(b));
    return 1;
}

int BaseCtrl::setButtonsConn(MMSWindow* window, int, const std::string& n, int count,
                             ZR_BUTTON_STATE_PARAMS()) {
    return addButton(window, n, count, ZR_BUTTON_STATE_ARGS, 0);
}

int BaseCtrl::setButtonsConnWidthImg(MMSWindow* window, int, const std::string& n, int count,
                                     ZR_BUTTON_STATE_PARAMS()) {
    return addButton(window, n, count, ZR_BUTTON_STATE_ARGS, 1);
}

int BaseCtrl::setButtonsConnWidthLabel(MMSWindow* window, int, const std::string& n, int count,
                                       ZR_BUTTON_STATE_PARAMS()) {
    return addButton(window, n, count, ZR_BUTTON_STATE_ARGS, 2);
}

// Drops the first entry of that name; the widget itself is not deleted, as the entry holds just a
// plain pointer to it. The return straight after erase matters, because the iterator is no longer
// valid.
void BaseCtrl::setButtonsDisConn(const std::string& n) {
    std::lock_guard<std::recursive_mutex> lock(buttonsLock);
    for (auto it = buttons.begin(); it != buttons.end(); ++it) {
        if ((*it)->widget->getName() == n) {
            buttons.erase(it);
            return;
        }
    }
}

// An unregistered name gives 0, which callers cannot tell from the first state.
int BaseCtrl::getButtonsConnItemPos(const std::string& n) {
    std::lock_guard<std::recursive_mutex> lock(buttonsLock);
    for (auto& b : buttons)
        if (b->widget->getName() == n) return b->itemPos;
    return 0;
}

std::vector<std::string> BaseCtrl::buttonNames() {
    std::lock_guard<std::recursive_mutex> lock(buttonsLock);
    std::vector<std::string> out;
    for (auto& b : buttons) out.push_back(b->widget->getName());
    return out;
}

// Updates the companion widget, not the button itself. A position past the end of its list leaves
// the old text or image in place. Both callers hold buttonsLock.
void BaseCtrl::applyItemPos(ButtonDesc& b) {
    size_t pos = static_cast<size_t>(b.itemPos);
    if (!b.labels.empty() && b.valueLabel && pos < b.labels.size())
        b.valueLabel->setText(b.labels[pos]);
    if (!b.images.empty() && b.valueImage && pos < b.images.size())
        b.valueImage->setImage(b.images[pos]);
}

// With itemCount 3 the positions 0 to 2 are kept, while 3 or -1 becomes 0. The loop goes on after
// a match, so every entry of that name is set. The result is the table size, not a sign that the
// name was found.
int BaseCtrl::setButtonsConnItemPos(const std::string& n, int position) {
    std::lock_guard<std::recursive_mutex> lock(buttonsLock);
    for (auto& b : buttons) {
        if (b->widget->getName() != n) continue;
        // Compared without sign, so a negative position also gives 0.
        if (static_cast<uint32_t>(position) > static_cast<uint32_t>(b->itemCount - 1)) {
            UI_LOG(name.c_str(), "Over the Max Item Pos");
            b->itemPos = 0;
        } else {
            b->itemPos = position;
        }
        applyItemPos(*b);
    }
    return static_cast<int>(buttons.size());
}

void BaseCtrl::buttons_init(int focusIndex) {
    std::lock_guard<std::recursive_mutex> lock(buttonsLock);
    for (size_t i = 0; i < buttons.size(); i++) {
        ButtonDesc& b = *buttons[i];
        if (static_cast<size_t>(b.itemPos) < b.images.size())
            b.widget->setImage(b.images[b.itemPos]);
        // A focusIndex outside the table, such as -1, leaves every button unselected.
        b.widget->setSelected(static_cast<int>(i) == focusIndex);
    }
}

void BaseCtrl::buttons_getPress(MMSWindow* window, int x, int y) {
    std::lock_guard<std::recursive_mutex> lock(buttonsLock);
    for (auto& b : buttons) {
        MMSWidget* w = b->widget;
        if (!w->isVisible() || w->getRootWindow() != window) continue;
        // Also clears the mark on the window's other visible buttons, so a new press replaces an
        // older one.
        w->setPressed(contains(w, x, y));
    }
}

// A button counts as activated only if it is visible, still marked pressed and under the finger at
// release; sliding off it before letting go gives null. The first match in table order wins. With
// itemCount 3 the state runs 0, 1, 2, 0; with 1 it stays 0.
MMSWidget* BaseCtrl::buttons_getRelese(MMSWindow* window, int x, int y) {
    MMSWidget* hit = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(buttonsLock);
        for (auto& b : buttons) {
            MMSWidget* w = b->widget;
            if (!w->isVisible() || w->getRootWindow() != window || !contains(w, x, y) ||
                !w->isPressed())
                continue;
            hit = w;
            w->setSelected(true);
            w->setPressed(false);
            // The state wraps after the last one, compared without sign.
            if (static_cast<uint32_t>(b->itemPos + 1) > static_cast<uint32_t>(b->itemCount - 1))
                b->itemPos = 0;
            else
                b->itemPos++;
            applyItemPos(*b);
            break;
        }
    }
    // Runs between the two locked sections, so the table is not held during the click, and the hit
    // button stays selected until the click call returns.
    if (hit) playClick(true);
    std::lock_guard<std::recursive_mutex> lock(buttonsLock);
    // Resets all buttons of the window, hidden ones included, even without a hit, so no pressed
    // mark outlives the release.
    for (auto& b : buttons) {
        if (b->widget->getRootWindow() != window) continue;
        b->widget->setSelected(false);
        b->widget->setPressed(false);
    }
    return hit;
}

void BaseCtrl::setIndexedImage(MMSWidget* w, const std::string& base, int index) {
    if (w) w->setImage(format("_%02d.png", base, index));
}

void BaseCtrl::setIndexedButtonImages(MMSWidget* w, int index, const std::string& base) {
    if (w) setLooks(w, format("_%02d_n.png", base, index), format("_%02d_p.png", base, index));
}

void BaseCtrl::setButtonImages(MMSWidget* w, const std::string& base, bool twoState) {
    if (!w) return;
    if (twoState)
        setLooks(w, base + "_n.png", base + "_p.png");
    else
        setLooks(w, base + ".png", base + ".png");
}

// The index is the button's current state, looked up by widget name, and 0 if it is not
// registered. For base "x" at position 2, twoState gives x_02_n.png and x_02_p.png; otherwise
// x_02.png serves both looks.
void BaseCtrl::setItemPosImages(MMSWidget* w, const std::string& base, bool twoState) {
    if (!w) return;
    int index = getButtonsConnItemPos(w->getName());
    if (twoState)
        setIndexedButtonImages(w, index, base);
    else
        setLooks(w, format("_%02d.png", base, index), format("_%02d.png", base, index));
}

void BaseCtrl::setItemPosButtonImages(MMSWidget* w, const std::string& base) {
    if (w) setIndexedButtonImages(w, getButtonsConnItemPos(w->getName()), base);
}
