/*
 * Hands framework events to the subscribed controllers, keeps the window sets of the screens on a
 * stack and runs a table of buttons that step through their states. A press marks the buttons
 * under the finger; the release takes the first visible one, moves it to its next state, shows
 * that state's text or picture and returns the widget to the caller. Device settings go out as
 * shell commands. The controller list, window stack and dialog managers are globals shared by all
 * controllers.
 */
#include "base_ctrl.h"

#include "board_contract.h"
#include "popup_ctrl.h"
#include "ui_env.h"
#include "ui_log.h"

std::vector<BaseCtrl*> controllerList;
std::vector<std::vector<MMSWindow*>> windowStack;
MMSDialogManager screenDialogManager;
MMSDialogManager popupDialogManager;

namespace {

void shell(const std::string& cmd) {
    uiEnv().run_shell(cmd);
}

// The right and bottom edges are outside: with x 0 and w 64, 63 hits and 64 does not, so buttons
// side by side never share a point.
bool inside(const MMSFBRectangle& r, int x, int y) {
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

}  // namespace

BaseCtrl::BaseCtrl() = default;

// Frees the table entries but not the widgets they point to.
BaseCtrl::~BaseCtrl() {
    for (ButtonDesc* b : buttons) delete b;
}

void BaseCtrl::onInputEvent(MMSEvent* ev) {
    if (!ev) return;
    const std::string& h = ev->getHeading();
    // Each heading is tested for every event, in this order.
    if (h == "KERUINPUTEVENT.MICOM")
        for (BaseCtrl* c : controllerList)
            if (c->micomWord == 1) c->runMicomEvent();
    // The popup is hidden before the controllers hear of the time-out, and touch comes back last,
    // undoing the switch-off in displayTimeOut.
    if (h == "KERUINPUTEVENT.TIMEOUT") {
        if (popupCtrl && popupCtrl->isShown()) popupCtrl->show(false);
        for (BaseCtrl* c : controllerList)
            if (c->timeOutWord == 4) c->runTimeOutEvent(0);
        setTouchEnable(true);
    }
    if (h == "KERUINPUTEVENT.RECORDER") {
        std::string status = ev->getData("status"), value = ev->getData("value");
        for (BaseCtrl* c : controllerList)
            if (c->recorderWord == 3) c->runRecordEvent(status, value);
    }
    if (h == "KERUINPUTEVENT.SHUTDOWN")
        for (BaseCtrl* c : controllerList)
            if (c->shutdownWord == 5) c->runShutDownEvent();
}

void displayTimeOut() {
    // Touch goes off before the pause, so a screen about to be closed takes no new input. The
    // TIMEOUT handler in onInputEvent turns it on again.
    BaseCtrl::setTouchEnable(false);
    uiEnv().sleep_ms(300);
    MMSEvent* ev = new MMSEvent("KERUINPUTEVENT.TIMEOUT");
    ev->setData("TIMEOUT", "DISPLAY");
    ev->send();
}

void BaseCtrl::pushWindows(MMSWindow* w1, MMSWindow* w2, MMSWindow* w3, MMSWindow* w4,
                           MMSWindow* w5) {
    std::vector<MMSWindow*> set = {w1, w2, w3, w4, w5};
    // The new windows are shown before the old set is hidden, so there is no moment with neither.
    // Null slots are allowed and stay in the set.
    for (MMSWindow* w : set)
        if (w) w->show();
    if (!windowStack.empty())
        for (MMSWindow* w : windowStack.back())
            if (w) w->hide();
    windowStack.push_back(set);
}

void BaseCtrl::popWindows(bool remove) {
    if (windowStack.empty()) return;
    // As in pushWindows, the set below is shown before the top one is hidden.
    if (windowStack.size() > 1)
        for (MMSWindow* w : windowStack[windowStack.size() - 2])
            if (w) w->show();
    for (MMSWindow* w : windowStack.back())
        if (w) w->hide();
    // Without remove the set is hidden but keeps its place on top of the stack.
    if (remove) windowStack.pop_back();
}

// valueKind 0 is a button alone, 1 one with a companion image and 2 one with a companion label.
// Each item is a pair of label text and image.
int BaseCtrl::registerButton(MMSWindow* w, const std::string& n, int stateCount,
                             const std::vector<std::pair<std::string, std::string>>& items,
                             int valueKind) {
    MMSWidget* button = w ? w->findWidget(n) : nullptr;
    if (!button) {
        UI_LOG(name.c_str(), "Not Exist Current Widget");
        return 0;
    }
    auto* b = new ButtonDesc;
    b->button = button;
    if (valueKind) {
        MMSWidget* v = w->findWidget(n + "-value");
        if (!v) {
            // The board's build ended the program here; a screen without it just lacks one button.
            UI_LOG(name.c_str(), "%s-value does not exist", n.c_str());
            delete b;
            return 0;
        }
        // A companion that is not a label leaves valueLabel null, and showItem then skips the
        // text.
        if (valueKind == 1)
            b->valueImage = v;
        else
            b->valueLabel = dynamic_cast<MMSLabelWidget*>(v);
    }
    b->stateCount = stateCount;
    // An empty string is skipped, not kept as a gap: if only the second item has an image, that
    // image lands at index 0. Lists must be complete to match the button's index.
    for (auto& it : items) {
        if (!it.first.empty()) b->labels.push_back(it.first);
        if (!it.second.empty()) b->images.push_back(it.second);
    }
    buttons.push_back(b);
    return 1;
}

int BaseCtrl::setButtonsConn(MMSWindow* w, const std::string& n, int count,
                             const std::vector<std::pair<std::string, std::string>>& items) {
    return registerButton(w, n, count, items, 0);
}

int BaseCtrl::setButtonsConnWidthImg(
    MMSWindow* w, const std::string& n, int count,
    const std::vector<std::pair<std::string, std::string>>& items) {
    return registerButton(w, n, count, items, 1);
}

int BaseCtrl::setButtonsConnWidthLabel(
    MMSWindow* w, const std::string& n, int count,
    const std::vector<std::pair<std::string, std::string>>& items) {
    return registerButton(w, n, count, items, 2);
}

void BaseCtrl::setButtonsDisConn(const std::string& n) {
    for (auto it = buttons.begin(); it != buttons.end(); ++it)
        if ((*it)->button->getName() == n) {
            // The search ends here because erase makes the iterator invalid.
            delete *it;
            buttons.erase(it);
            return;
        }
}

int BaseCtrl::getButtonsConnItemPos(const std::string& n) {
    for (ButtonDesc* b : buttons)
        if (b->button->getName() == n) return b->index;
    // An unknown name gives 0, the same as a button in its first state.
    return 0;
}

// An index beyond the list leaves the companion as it was, so buttons without items are fine.
void BaseCtrl::showItem(ButtonDesc& b) {
    size_t i = static_cast<size_t>(b.index);
    if (b.valueLabel && i < b.labels.size()) b.valueLabel->setText(b.labels[i]);
    if (b.valueImage && i < b.images.size()) b.valueImage->setImage(b.images[i]);
}

bool BaseCtrl::setButtonsConnItemPos(const std::string& n, int index) {
    for (ButtonDesc* b : buttons) {
        if (b->button->getName() != n) continue;
        // Compared as unsigned, so -1 becomes a huge number and is refused by the same test as an
        // index that is too high.
        if (static_cast<unsigned>(index) > static_cast<unsigned>(b->stateCount - 1)) {
            UI_LOG(name.c_str(), "DIE");
            return false;
        }
        b->index = index;
        showItem(*b);
        return true;
    }
    // An unknown name counts as success; only a bad index gives false.
    return true;
}

void BaseCtrl::buttons_init(int focusIndex) {
    int pos = 0;
    for (ButtonDesc* b : buttons) {
        size_t i = static_cast<size_t>(b->index);
        // This sets the picture of the button itself, while showItem changes its companion.
        if (i < b->images.size()) b->button->setImage(b->images[i]);
        b->button->setSelected(false);
        b->button->setFocus(pos++ == focusIndex);
    }
}

// The two corner buttons get a fixed touch area in place of their own rectangle.
MMSFBRectangle BaseCtrl::adjustButtonRect(MMSWidget* w, MMSFBRectangle r) {
    const std::string n = w->getName();
    if (n == "common_back") return {416, 0, 64, 55};
    if (n == "common_home") return {0, 0, 64, 55};
    return r;
}

void BaseCtrl::buttons_getPress(int x, int y) {
    for (ButtonDesc* b : buttons)
        b->button->setSelected(inside(adjustButtonRect(b->button, b->button->getGeometry()), x, y));
}

MMSWidget* BaseCtrl::buttons_getRelese(int x, int y) {
    MMSWidget* hit = nullptr;
    for (ButtonDesc* b : buttons) {
        if (!b->button->isVisible() ||
            !inside(adjustButtonRect(b->button, b->button->getGeometry()), x, y))
            continue;
        b->button->setFocus(true);
        b->button->setSelected(false);
        // With three states, index 2 gives 3, which is above 2, and goes round to 0. A
        // single-state button stays at 0.
        unsigned next = static_cast<unsigned>(b->index) + 1;
        b->index = next > static_cast<unsigned>(b->stateCount - 1) ? 0 : static_cast<int>(next);
        showItem(*b);
        hit = b->button;
        break;
    }
    // Clears every button, including the focus just set on the one hit, so no mark outlives the
    // touch.
    for (ButtonDesc* b : buttons) {
        b->button->setFocus(false);
        b->button->setSelected(false);
    }
    return hit;
}

MMSWidget* BaseCtrl::handleButtonInput(MMSWindow*, MMSInputEvent* ev) {
    // Cleared first, so a press or any other event returns null and only a release that hits a
    // button returns a widget.
    releasedWidget = nullptr;
    if (!ev) return nullptr;
    if (ev->type == MMSINPUTEVENTTYPE_BUTTONPRESS) buttons_getPress(ev->posx, ev->posy);
    if (ev->type == MMSINPUTEVENTTYPE_BUTTONRELEASE)
        releasedWidget = buttons_getRelese(ev->posx, ev->posy);
    return releasedWidget;
}

void BaseCtrl::setSpeakerVolume(int step) {
    static const char* const values[] = {" 0", "15", "18", "21", "24", "26"};
    // A step outside the table changes nothing, unlike setBacklight, which writes 0 for an unknown
    // level.
    if (step < 0 || step > 5) return;
    shell(uiPath("/usr/bin/amixer") + " cset numid=17 " + values[step]);
}

void BaseCtrl::setBacklight(int level) {
    static const int values[] = {500, 1600, 2900, 5000};
    int v = level >= 0 && level <= 3 ? values[level] : 0;
    shell(uiPath("/bin/echo") + " " + std::to_string(v) + " > " +
          uiPath(zr::board_contract::kBacklight));
}

void BaseCtrl::setTouchEnable(bool on) {
    shell(uiPath("/bin/echo") + (on ? " i > " : " d > ") +
          uiPath(zr::board_contract::kUpdaterTouchSwitch));
}

void BaseCtrl::setLedMode(int value) {
    for (const char* node : {zr::board_contract::kLedMode, zr::board_contract::kSerializerLedMode})
        shell(uiPath("/bin/echo") + " " + std::to_string(value) + " > " + uiPath(node));
}
