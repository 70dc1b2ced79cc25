#include "screens/menu/menu_main_ctrl.h"

#include "core/device_utils.h"
#include "core/ui_state.h"
#include "ui_env.h"
#include "ui_log.h"
#include "ui_utils.h"

namespace {

const char* const kTiles[MenuMainCtrl::NONE] = {"live",   "front",    "rear", "memory",
                                                "system", "playback", "info"};

}  // namespace

MenuMainCtrl::MenuMainCtrl() : SettingsCtrl("MenuMainCtrl", "menu_main.xml", true) {
    alreadyOpenText = "exist windows";
    std::vector<SettingsButton> table;
    for (const char* t : kTiles) table.emplace_back(t);
    setTable(std::move(table));
}

BaseCtrl* MenuMainCtrl::screenOf(int tile) {
    switch (tile) {
        case FRONT:
            return &fcamCtrl;
        case REAR:
            return &rcamCtrl;
        case MEMORY:
            return &mmcCtrl;
        case SYSTEM:
            return &systemCtrl;
        case PLAYBACK:
            return &browserCtrl;
        case INFO:
            return &infoCtrl;
        default:
            return nullptr;
    }
}

bool MenuMainCtrl::init() {
    if (!window) return false;
    inputConnection.disconnect();
    inputConnection =
        window->onBeforeHandleInput.connect(sigc::mem_fun(*this, &MenuMainCtrl::onHubInput));
    afterShowConnection.disconnect();
    afterShowConnection =
        window->onAfterShow.connect(sigc::mem_fun(*this, &MenuMainCtrl::onAfterShow));
    for (const char* t : kTiles) setButtonsConn(window, 0, t, 1);
    for (int i = 0; i < NONE; i++) {
        tiles[i] = window->findWidget(kTiles[i]);
        if (!tiles[i]) return false;
    }
    getSysInfo();
    return true;
}

void MenuMainCtrl::onAfterShow(MMSWindow*) {
    for (MMSWidget* t : tiles)
        if (t && t->isPressed()) t->setPressed(false);
}

bool MenuMainCtrl::onHubInput(MMSWindow* w, MMSInputEvent* event) {
    // While an action or the return runs, touches are passed on (to the screen on top).
    if (hubReturnPending == 1 || hubActionPending == 1) return false;
    MMSWidget* released = handleButtonInput(w, event);
    if (!released) return true;
    if (accChangePending == 1) return false;
    if (busy) return true;
    pressedIndex = NONE;
    busy = true;
    const std::string n = released->getName();
    for (int i = 0; i < NONE; i++)
        if (n == kTiles[i]) pressedIndex = i;
    if (pressedIndex != NONE)
        startTimer();
    else
        busy = false;
    return true;
}

void MenuMainCtrl::startTimer() {
    ScreenCtrl::startTimer();
    // Dropped while the previous action's timer still ran: nothing to act on.
    if (!busy) pressedIndex = NONE;
}

void MenuMainCtrl::returnToLive() {
    hubReturnPending = 1;
    modeChangeBusy = 1;
    timeoutStage = 0;
    // The live screen's stage 0 restarts the recording or closes every open screen.
    displayTimeOut();
    for (int i = 0; i < 5000 && timeoutStage == 0; i++) uiEnv().sleep_ms(10);
    lcdRefresh();
}

void MenuMainCtrl::runHandleInput() {
    // Until the recorder confirmed the stop, the tiles do nothing.
    if (hubReturnPending == 1 || recordingActive == 1) {
        pressedIndex = NONE;
        busy = false;
        return;
    }
    hubActionPending = 1;
    const int tile = pressedIndex;
    if (tile == LIVE) {
        returnToLive();
    } else if (BaseCtrl* s = screenOf(tile)) {
        // Its opening clears hubActionPending once its window is shown.
        s->show(true);
        lcdRefresh();
    } else {
        lcdRefresh();
    }
    pressedIndex = NONE;
    busy = false;
}

void MenuMainCtrl::pushWindows(MMSWindow* w, MMSWindow*, MMSWindow*, MMSWindow*, MMSWindow*, bool,
                               bool, bool, bool, bool) {
    if (!w) return;
    w->show();
    w->waitUntilShown();
    windowStack.push_back(WindowSet{w});
}

void MenuMainCtrl::popWindows(bool) {
    if (window) {
        window->hide();
        window->waitUntilHidden();
    }
    if (!windowStack.empty()) windowStack.pop_back();
}

bool MenuMainCtrl::unload() {
    afterShowConnection.disconnect();
    for (MMSWidget*& t : tiles) t = nullptr;
    return SettingsCtrl::unload();
}

void MenuMainCtrl::openEvtBrowser(time_t from, time_t to) {
    // An open hub keeps its one set: a second would stay on the stack after the hub closed,
    // naming a window that no longer exists.
    const bool wasOpen = window != nullptr;
    loadingCurrentWindows();
    if (!wasOpen)
        pushWindows(window, nullptr, nullptr, nullptr, nullptr, true, true, true, true, true);
    browserCtrl.showEvtFileLists(from, to);
}

void MenuMainCtrl::printMemoryUsage() {
    ::printMemoryUsage();
}
