/*
 * Holds the window and lifetime side of a controller: the registry, the stack of window sets, the
 * teardown of the input timer and the closing of open screens. A new set is shown before the one
 * beneath is hidden, and on the way back the lower set is shown before the top one goes.
 * closeModeCtrls walks the registry with the closing flag set; popWindows reads that flag, so
 * during a mass close it neither brings back lower sets nor switches the touch panel.
 */
#include "base/base_ctrl.h"

#include <cstdio>

#include "core/device_utils.h"
#include "core/popup_ctrl.h"

std::vector<BaseCtrl*> controllerList;
std::vector<WindowSet> windowStack;
MMSMutex uiMutex(MMSMUTEX_ERRORCHECK);
std::atomic<int32_t> closingFlag{0};
MMSDialogManager screenDialogManager;
MMSDialogManager popupDialogManager;

BaseCtrl::BaseCtrl() = default;

BaseCtrl::~BaseCtrl() {
    inputTimerConnection.disconnect();
    delete inputTimer;
}

void BaseCtrl::registerController() {
    controllerList.push_back(this);
}

void BaseCtrl::setClosingFlag() {
    closingFlag = 4;
}
void BaseCtrl::clearClosingFlag() {
    closingFlag = 0;
}
bool BaseCtrl::isClosing() {
    return closingFlag != 0;
}

// Registration order decides between equal names: the first match wins, and null means no match.
BaseCtrl* BaseCtrl::findController(const std::string& n) {
    for (BaseCtrl* c : controllerList)
        if (c->name == n) return c;
    return nullptr;
}

void BaseCtrl::dumpWindowStack() {
    printf("========== DebugStack ===================\n");
    for (size_t i = 0; i < windowStack.size(); i++) {
        printf("[%zu] : ## ", i);
        for (MMSWindow* w : windowStack[i]) printf("%s ## ", w->getName().c_str());
        printf("\n");
    }
}

void BaseCtrl::destroyTimer() {
    if (!inputTimer) return;
    inputTimerConnection.disconnect();
    delete inputTimer;  // also from inside its own callback: the framework allows it
    // Null makes a repeated call return early and turns the destructor's delete into a no-op.
    inputTimer = nullptr;
}

MMSWidget* BaseCtrl::handleButtonInput(MMSWindow* window, MMSInputEvent* event) {
    // Cleared first, so after a press or any other event getReleasedWidget does not return the
    // button of an earlier release.
    releasedWidget = nullptr;
    if (event->type == MMSINPUTEVENTTYPE_BUTTONPRESS) {
        buttons_getPress(window, event->posx, event->posy);
    } else if (event->type == MMSINPUTEVENTTYPE_BUTTONRELEASE) {
        releasedWidget = buttons_getRelese(window, event->posx, event->posy);
    } else {
        return nullptr;
    }
    lcdRefresh();
    return releasedWidget;
}

void BaseCtrl::pushWindows(MMSWindow* w1, MMSWindow* w2, MMSWindow* w3, MMSWindow* w4,
                           MMSWindow* w5, bool show1, bool show2, bool show3, bool show4,
                           bool show5) {
    setTouchEnable(false);
    MMSWindow* ws[5] = {w1, w2, w3, w4, w5};
    bool shows[5] = {show1, show2, show3, show4, show5};
    WindowSet set;
    for (int i = 0; i < 5; i++) {
        if (!ws[i]) continue;
        // A window whose show flag is false still joins the set, so later hides of this set cover
        // it too.
        set.push_back(ws[i]);
        if (shows[i]) {
            ws[i]->show();
            ws[i]->waitUntilShown();
        }
    }
    if (!windowStack.empty()) {
        for (MMSWindow* w : windowStack.back()) w->hide(false, false);
        for (MMSWindow* w : windowStack.back()) w->waitUntilHidden();
    }
    windowStack.push_back(set);
    lcdRefresh();
    setTouchEnable(true);
}

void BaseCtrl::popWindows(bool remove) {
    bool closing = isClosing();
    if (!closing) setTouchEnable(false);
    // With fewer than two sets there is nothing below to show, and the unsigned size() - 2 would
    // wrap.
    if (windowStack.size() > 1 && !closing) {
        for (MMSWindow* w : windowStack[windowStack.size() - 2]) {
            w->show();
            w->waitUntilShown();
        }
    }
    if (!windowStack.empty()) {
        for (MMSWindow* w : windowStack.back()) {
            w->hide();
            w->waitUntilHidden();
        }
        // Without remove the hidden set stays on top of the stack.
        if (remove) windowStack.pop_back();
    }
    lcdRefresh();
    if (!closing) setTouchEnable(true);
}

void BaseCtrl::closeModeCtrls() {
    setTouchEnable(false);
    setClosingFlag();
    if (popupCtrl && popupCtrl->isShown()) popupCtrl->show(false);
    setLcdRefreshEnable(false);
    // Newest first: sub-screens register after their owners and close before them.
    for (size_t i = controllerList.size(); i-- > 0;)
        if (controllerList[i]->wantsModeEvents()) controllerList[i]->runTimeOutEvent();
    setLcdRefreshEnable(true);
    clearClosingFlag();
    setTouchEnable(true);
}
