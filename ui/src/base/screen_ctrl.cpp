/*
 * Runs a screen from opening to closing, and the path of a touch in between. show holds uiMutex
 * while it opens through loadingCurrentWindows (dialog, init, armOpened) or closes through unload.
 * A released button in onWindowInput sets busy and starts the input timer, whose time-out calls
 * runHandleInput; finishInput then lets the next touch in. The input callback and the timer
 * handler share busy and pressedWidget.
 */
#include "base/screen_ctrl.h"

#include "core/device_utils.h"
#include "core/ui_state.h"
#include "ui_log.h"

ScreenCtrl::ScreenCtrl(const std::string& n, const std::string& file, int notices, bool registered)
    : dialogFile(file), notices(notices) {
    name = n;
    if (registered) registerController();
}

ScreenCtrl::~ScreenCtrl() {
    inputConnection.disconnect();
}

void ScreenCtrl::initTimer() {
    if (inputTimer) return;
    inputTimer = new MMSTimer(true);
    inputTimerConnection =
        inputTimer->timeOut.connect(sigc::mem_fun(*this, &BaseCtrl::runHandleInput));
}

void ScreenCtrl::startTimer() {
    if (inputTimer && !inputTimer->isRunning()) {
        inputTimer->start(1);
        return;
    }
    // The previous action still counts as running: this touch is dropped.
    pressedWidget = nullptr;
    busy = false;
}

bool ScreenCtrl::loadDialog() {
    std::string path =
        std::string(silverTheme ? "share/silver_script/" : "share/script/") + dialogFile;
    try {
        window = screenDialogManager.loadChildDialog(path);
    } catch (...) {
        UI_LOG(name.c_str(), "(%s) loading XML Error", path.c_str());
        window = nullptr;
    }
    return window != nullptr;
}

// A failed dialog does not stop the opening: init still runs, with `window` null, and its result
// is what the caller gets.
bool ScreenCtrl::loadingCurrentWindows() {
    if (window) {
        UI_LOG(name.c_str(), "Already Allocated");
        return false;
    }
    if (!loadDialog()) UI_LOG(name.c_str(), "%s loadDialog() Error", name.c_str());
    bool ok = init();
    if (!ok) UI_LOG(name.c_str(), "%s init() Error", name.c_str());
    armOpened();
    return ok;
}

void ScreenCtrl::armOpened() {
    busy = false;
    initTimer();
    setModeEvent();
    setInputEvent();
    if (notices & RECORDER_NOTICES) setRecorderEvent();
    if (notices & PLAYER_NOTICES) setPlayerEvent();
}

// Events and the timer go first, so no callback starts on a screen being taken apart. The window
// is hidden before its images are released, and the null pointer lets the screen be opened again.
bool ScreenCtrl::unload() {
    clearModeEvent();
    clearInputEvent();
    if (notices & RECORDER_NOTICES) clearRecorderEvent();
    if (notices & PLAYER_NOTICES) clearPlayerEvent();
    destroyTimer();
    if (window && window->isShown()) {
        window->hide();
        window->waitUntilHidden();
    }
    for (const std::string& n : buttonNames()) setButtonsDisConn(n);
    releaseImages();
    inputConnection.disconnect();
    delete window;
    window = nullptr;
    return true;
}

void ScreenCtrl::show(bool open) {
    uiMutex.lock();
    if (open) {
        // Opening a screen that is open already logs "Already Allocated" and changes nothing;
        // one whose dialog failed still gets its (empty) set, so its close pops its own set.
        bool wasOpen = window != nullptr;
        loadingCurrentWindows();
        if (!wasOpen)
            pushWindows(window, nullptr, nullptr, nullptr, nullptr, true, true, true, true, true);
    } else {
        popWindows(true);
        if (!isClosing()) setTouchEnable(false);
        unload();
        if (!isClosing()) setTouchEnable(true);
    }
    uiMutex.unlock();
}

void ScreenCtrl::connectInput() {
    inputConnection.disconnect();
    if (window)
        inputConnection =
            window->onBeforeHandleInput.connect(sigc::mem_fun(*this, &ScreenCtrl::onWindowInput));
}

bool ScreenCtrl::onWindowInput(MMSWindow* w, MMSInputEvent* event) {
    if (busy) return true;
    MMSWidget* released = handleButtonInput(w, event);
    if (released) {
        // Must be set before startTimer, which clears it when the timer is still running; set
        // afterwards, it would stay true and swallow every later touch.
        busy = true;
        pressedWidget = released;
        startTimer();
    }
    return true;
}

// busy is cleared last: a touch let in earlier could have its new pressedWidget overwritten with
// null.
void ScreenCtrl::finishInput() {
    lcdRefresh();
    pressedWidget = nullptr;
    busy = false;
}
