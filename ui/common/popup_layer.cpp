/*
 * Runs one popup at a time through claim, load, show and close. A show function claims the layer
 * in prepareOpen(), loads the child, connects its buttons and calls show(true). Every close ends
 * in closeChild(), reached from the popup window's hide through a 1 ms timer, or directly through
 * runClose() when nothing is visible. Two pieces of state say whether the layer is free: `opened`,
 * which callers poll, and childWindow, which can outlive it after a button press. Input, timers
 * and callers meet here, so childLock guards the child and its widgets.
 */
#include "popup_layer.h"

#include <cstdio>

#include "ui_env.h"
#include "ui_log.h"

namespace {

// Loads a dialog; null after a logged framework error.
MMSWindow* loadWindow(MMSDialogManager* dm, const std::string& path, MMSWindow* parent, bool child,
                      const std::string& name, bool* failed) {
    *failed = false;
    try {
        return child ? dm->loadChildDialog(path, parent) : dm->loadDialog(path, parent);
    } catch (const MMSDialogManagerError& e) {
        UI_LOG_AS(name.c_str(), "loadDialog", "(%s) loading XML Error: %s", path.c_str(),
                  e.getMessage().c_str());
        *failed = true;
        // `failed` separates this null from one returned without an error, so callers log only the
        // latter.
        return nullptr;
    }
}

void showAndWait(MMSWindow* w) {
    w->show();
    w->waitUntilShown();
}

// A window that is no longer shown is not hidden again, but the wait still covers a hide in
// progress.
void hideAndWait(MMSWindow* w) {
    if (w->isShown()) w->hide(false, true);
    w->waitUntilHidden();
}

}  // namespace

// init() needs the windows of loadDialog(), so it comes second. It runs even when the load failed,
// because closeChild() uses the timers without testing them.
PopupLayer::PopupLayer(MMSDialogManager* dm, MMSWindow* parent, void (*refreshFn)())
    : dialogManager(dm), parentWindow(parent), refresh(refreshFn) {
    if (!loadDialog()) UI_LOG(name.c_str(), "%s loadDialog() Error", name.c_str());
    if (!init()) UI_LOG(name.c_str(), "%s init() Error", name.c_str());
}

// The timers stop first because their callbacks use the windows. popupWindow goes last, as the
// other windows were loaded with it as their parent.
PopupLayer::~PopupLayer() {
    for (MMSTimer* t : {closeTimer, refreshTimer, loadingTimer, eventCountTimer, countdownTimer})
        if (t) t->stop();
    delete closeTimer;
    delete refreshTimer;
    delete loadingTimer;
    delete eventCountTimer;
    delete countdownTimer;
    delete childWindow;
    delete formatWindow;
    delete loadingWindow;
    delete popupWindow;
}

int PopupLayer::loadDialog() {
    bool failed;
    MMSWindow* w = loadWindow(dialogManager, "share/script/popup_main.xml", parentWindow, false,
                              name, &failed);
    popupWindow = dynamic_cast<MMSPopupWindow*>(w);
    if (w && !popupWindow) delete w;  // not a popup window: the layer cannot time its popups
    if (!popupWindow && !failed) return 0;
    loadingWindow = loadWindow(dialogManager, "share/script/popup_loading.xml", popupWindow, true,
                               name, &failed);
    // A load that threw still counts as 1 here, so a result of 1 does not prove that either window
    // exists; the code below tests both pointers for null.
    if (failed) return 1;
    if (!loadingWindow) {
        UI_LOG(name.c_str(), "popupLoadWindow NULL");
        return 0;
    }
    return 1;
}

int PopupLayer::init() {
    if (popupWindow) {
        popupWindow->onBeforeHandleInput.connect(sigc::mem_fun(*this, &PopupLayer::onPopupInput));
        popupWindow->onHide.connect(sigc::mem_fun(*this, &PopupLayer::onHide));
    }
    if (!closeTimer) {
        closeTimer = new MMSTimer(true);
        closeTimer->timeOut.connect(sigc::mem_fun(*this, &PopupLayer::onCloseTimer));
    }
    loadingWidget = loadingWindow ? loadingWindow->findWidget("popup_loading") : nullptr;
    loadingTimer = new MMSTimer(false);
    loadingTimer->timeOut.connect(sigc::mem_fun(*this, &PopupLayer::onLoadingTimer));
    eventCountTimer = new MMSTimer(false);
    eventCountTimer->timeOut.connect(sigc::mem_fun(*this, &PopupLayer::evtCountWindow));
    countdownTimer = new MMSTimer(false);
    countdownTimer->timeOut.connect(sigc::mem_fun(*this, &PopupLayer::onCountdownTimer));
    displaySeconds = 0;
    refreshTimer = new MMSTimer(false);
    refreshTimer->timeOut.connect(sigc::mem_fun(*this, &PopupLayer::refreshLcd));
    return 1;
}

std::string PopupLayer::scriptPath(const std::string& file) const {
    return (silver ? "share/silver_script/" : "share/script/") + file;
}

// The sleep paces the empty `while (isOpened())` loops, which would otherwise spin.
bool PopupLayer::isOpened() {
    uiEnv().sleep_ms(10);
    return opened != 0;
}

bool PopupLayer::isShown() {
    return popupWindow && popupWindow->isShown();
}

std::string PopupLayer::childName() {
    std::lock_guard<std::recursive_mutex> lk(childLock);
    return childWindow ? childWindow->getName() : "";
}

// Takes the layer for a new popup. One that has a child is closed to make room; the loading
// picture has none, so it is waited out. With nothing to close, the rounds add up to about 5 s
// before the claim fails.
bool PopupLayer::prepareOpen() {
    for (int i = 0; i < 501; i++) {
        bool child;
        {
            std::lock_guard<std::recursive_mutex> lk(childLock);
            child = childWindow != nullptr;
        }
        // childLock is released by now: show(false) waits for closeChild(), which needs that lock
        // on the timer's thread.
        if (child) show(false);
        {
            std::lock_guard<std::mutex> claim(claimLock);
            std::lock_guard<std::recursive_mutex> lk(childLock);
            // `opened` alone is not enough, since answer() clears it while the old child is still
            // loaded. Testing both and setting `opened` under claimLock lets only one of two
            // callers win.
            if (!childWindow && !opened) {
                opened = 1;
                return true;
            }
        }
        uiEnv().sleep_ms(10);
    }
    return false;
}

int PopupLayer::loadChildPopupDialog(const std::string& path) {
    if (!prepareOpen()) return 0;
    bool failed;
    MMSWindow* w = loadWindow(dialogManager, path, popupWindow, true, name, &failed);
    if (!w) {
        // A dialog that does not load is not shown: never an answer.
        if (!failed) UI_LOG(name.c_str(), "popupWindow NULL");
        // Gives the claim back; otherwise prepareOpen() would find the layer taken until some
        // later close.
        opened = 0;
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        childWindow = w;
    }
    // Answers are cleared here and not on close, so isYes() and isNo() stay readable after a popup
    // has gone, until the next one loads.
    yesPressed = noPressed = rcamPopup = 0;
    languageChoice = 0;
    // Set again because a close that ran during the load would have cleared the claim.
    opened = 1;
    countdown = 10;
    return 1;
}

int PopupLayer::formatNotiloadChildPopupDialog(const std::string& path) {
    bool failed;
    MMSWindow* w = loadWindow(dialogManager, path, popupWindow, true, name, &failed);
    if (!w) {
        if (!failed) UI_LOG(name.c_str(), "popupWindow NULL");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lk(childLock);
    // A second notice replaces the first, which is deleted here; deleting null on the first call
    // does nothing.
    delete formatWindow;
    formatWindow = w;
    return 1;
}

// Opening shows the popup window before the child inside it and starts a refresh every 50 ms that
// lasts until closeChild(). Closing only triggers the close path and waits for it, so it must not
// be called from a thread which that path needs.
void PopupLayer::show(bool open) {
    if (popupWindow && open) {
        popupWindow->setDisplayTime(0);
        // Read here, so a caller has to store displaySeconds before show(true).
        popupWindow->setDisplayTime(static_cast<unsigned>(displaySeconds.load()));
        showAndWait(popupWindow);
        popupWindow->setModal(true);
        mmsWindowManager()->setActiveWindow(popupWindow);
        {
            std::lock_guard<std::recursive_mutex> lk(childLock);
            MMSWindow* w = childWindow ? childWindow : loadingWindow;
            if (w) showAndWait(w);
        }
        refreshTimer->stop();
        refreshTimer->start(50);
    } else if (popupWindow) {
        if (popupWindow->isShown())
            popupWindow->hide(false, true);
        else
            runClose();  // hidden already (or never shown): no hide will start the close
        // Ends when closeChild() clears `opened`. After a button press it is 0 already, so this
        // can return before the child is deleted; prepareOpen() loops for that reason.
        while (isOpened()) {
        }
    }
    refreshLcd();
}

// Hands the close to the timer, because closeChild() waits for windows to hide and deletes them,
// which should not happen inside the hide signal. Further hides while the timer runs start no
// second close.
void PopupLayer::onHide(MMSWindow*) {
    if (!closeTimer->isRunning()) closeTimer->start(1);
}

void PopupLayer::onCloseTimer() {
    runClose();
}

void PopupLayer::runClose() {
    // A close already running makes this one return at once. Two at a time could copy the same
    // child pointer in closeChild() and delete the window twice.
    if (popupMutex.trylock() != 0) return;
    closeChild();
    popupMutex.unlock();
}

// Takes the popup apart in a fixed order: timers, button connections, child, loading picture,
// format notice, and the claim last. The pressed flags are left alone for the caller to read.
void PopupLayer::closeChild() {
    refreshTimer->stop();
    if (popupWindow) popupWindow->setDisplayTime(0);
    loadingTimer->stop();
    countdownTimer->stop();
    MMSWindow* child;
    MMSWindow* format;
    {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        // Connections and widget pointers go before the windows that own the widgets, so no
        // handler is left with a deleted button or label.
        yesConnection.disconnect();
        noConnection.disconnect();
        for (auto& c : langConnections) c.disconnect();
        yesButton = noButton = nullptr;
        for (auto& b : langButtons) b = nullptr;
        countdownLabel = nullptr;
        child = childWindow;
        format = formatWindow;
    }
    if (child) {
        std::string n = child->getName();
        if (n == "popup_parking_window" || n == "popup_parking_mode_window")
            touchSignal.emit(false);
        else if (n == "popup_event_count_window")
            eventCountSignal.emit(false);
        // Waits without childLock, so handlers that take the lock are not held up meanwhile.
        hideAndWait(child);
        {
            std::lock_guard<std::recursive_mutex> lk(childLock);
            // Cleared under the lock before the delete: whoever takes childLock finds either a
            // live window or null.
            childWindow = nullptr;
        }
        delete child;
    }
    // The loading picture would otherwise show behind the next child.
    if (loadingWindow && loadingWindow->isShown()) hideAndWait(loadingWindow);
    if (format) {
        hideAndWait(format);
        {
            std::lock_guard<std::recursive_mutex> lk(childLock);
            formatWindow = nullptr;
        }
        delete format;
    }
    // Last, because pollers and prepareOpen() take 0 as the end of the close.
    opened = 0;
    rcamPopup = 0;
}

// Common end of both buttons, with `pressed` the flag of the one clicked. Clearing `opened`
// releases a polling caller at once, while the child is only hidden here and is deleted later by
// closeChild().
void PopupLayer::answer(std::atomic<uint8_t>& pressed) {
    // onPopupInput() arms this on the press that precedes the click.
    if (eventCountArmed) {
        // The event-count question answers through its timer, off the input thread.
        eventCountArmed = 0;
        opened = 0;
        pressed = 1;
        eventCountTimer->start(1);
        return;
    }
    opened = 0;
    pressed = 1;
    std::lock_guard<std::recursive_mutex> lk(childLock);
    if (childWindow) childWindow->hide();
}

void PopupLayer::onYesClicked(MMSWidget*) {
    answer(yesPressed);
}

void PopupLayer::onNoClicked(MMSWidget*) {
    answer(noPressed);
}

// Stores the index of the clicked name, so "setting-english" gives 1. yesPressed is set too,
// because a popup that ran out of time also leaves languageChoice at 0, the value of
// "setting-korean".
void PopupLayer::onLanguageClicked(MMSWidget* w) {
    static const char* const names[] = {"setting-korean", "setting-english", "setting-japanese",
                                        "setting-russian"};
    std::string n = w ? w->getName() : "";
    for (int i = 0; i < 4; i++)
        if (n == names[i]) languageChoice = i;
    yesPressed = 1;
    opened = 0;
    std::lock_guard<std::recursive_mutex> lk(childLock);
    if (childWindow) childWindow->hide();
}

void PopupLayer::evtCountWindow() {
    UI_LOG(name.c_str(), "release yes:%d, no:%d", yesPressed.load(), noPressed.load());
    // One click must answer once, so the timer is stopped before anything else.
    eventCountTimer->stop();
    if (popupWindow) popupWindow->hide();
    // A "no" emits nothing here; closeChild() emits false after either answer.
    if (yesPressed) eventCountSignal.emit(true);
}

bool PopupLayer::onPopupInput(MMSWindow*, MMSInputEvent* ev) {
    if (!ev || ev->type != MMSINPUTEVENTTYPE_BUTTONPRESS) return false;
    std::string n = childName();
    // The loading picture has no child and therefore no name: touching it emits no signal.
    if (n.empty()) return false;
    touchSignal.emit(true);
    if (n == "popup_event_count_window") {
        eventCountArmed = 1;
    } else if (n == "popup_mycar_guide_window") {
        // The input thread must not wait for the close it starts: hide only.
        if (popupWindow) popupWindow->hide();
    } else {
        // Disarms what a press on an earlier event-count popup left behind, so the next answer
        // takes the normal way.
        eventCountArmed = 0;
    }
    return false;  // the dialog's buttons still get the press
}

void PopupLayer::onLoadingTimer() {
    if (!loadingWindow || !loadingWindow->isShown()) return;
    // The frame starts at 0, so the very first tick sets no picture and moves to 1. From there it
    // runs 1 to 8 and back to 1, one round in 0.8 s at the 100 ms period.
    int f = loadingFrame;
    if (f >= 1 && f <= 8 && loadingWidget) {
        char path[64];
        snprintf(path, sizeof path, "share/images/popup/loading/loading%02d.png", f);
        loadingWidget->setImage(path);
    }
    refreshLcd();
    loadingFrame = f >= 8 ? 1 : f + 1;
}

// From 10, the first tick writes 9 and the ninth writes 1. The tenth only stops the timer: the
// text stays at 1, and closing is left to the display time.
void PopupLayer::onCountdownTimer() {
    int c = --countdown;
    if (c != 0) {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        if (countdownLabel) countdownLabel->setText(std::to_string(c));
        refreshLcd();
    } else {
        countdownTimer->stop();
    }
}

// On false the yes button may already be connected; callers then run runClose(), which disconnects
// it.
bool PopupLayer::connectAnswers(bool needYes) {
    std::lock_guard<std::recursive_mutex> lk(childLock);
    if (!childWindow) return false;
    if (needYes) {
        yesButton = childWindow->findWidget("popup_yes");
        if (!yesButton) return false;
        yesConnection = yesButton->onClick.connect(sigc::mem_fun(*this, &PopupLayer::onYesClicked));
    }
    noButton = childWindow->findWidget("popup_no");
    if (!noButton) return false;
    noConnection = noButton->onClick.connect(sigc::mem_fun(*this, &PopupLayer::onNoClicked));
    return true;
}

int PopupLayer::showMessage(const char* op, const std::string& file, int seconds, bool wait) {
    if (!loadChildPopupDialog(scriptPath(file))) {
        UI_LOG_AS(name.c_str(), op, "Popup Error");
        return 0;
    }
    displaySeconds = seconds;
    show(true);
    // The loop ends with a button press or when the display time hides the window and the close
    // path has run.
    if (wait)
        while (isOpened()) {
        }
    return 1;
}

int PopupLayer::showYesNo(const char* op, const std::string& file, int seconds,
                          const std::function<void(MMSWindow*)>& fill) {
    if (!loadChildPopupDialog(scriptPath(file))) {
        UI_LOG_AS(name.c_str(), op, "Popup Error");
        return 0;
    }
    displaySeconds = seconds;
    // Connected before show(true), so no press can come before its handler.
    if (!connectAnswers(true)) {
        // Never shown, so no display time would free the layer: close it now.
        UI_LOG_AS(name.c_str(), op, "popup_yes or popup_no missing");
        runClose();
        return 0;
    }
    if (fill) {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        if (childWindow) fill(childWindow);
    }
    show(true);
    return 1;
}

int PopupLayer::showCountdown(const char* op, const std::string& file, int seconds) {
    countdown = 10;
    if (!loadChildPopupDialog(scriptPath(file))) {
        UI_LOG_AS(name.c_str(), op, "Popup Error");
        return 0;
    }
    displaySeconds = seconds;
    if (!connectAnswers(false)) {
        runClose();
        return 0;
    }
    countdownTimer->start(1000);
    {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        // A dialog without this label still counts down, as onCountdownTimer() tests the pointer.
        countdownLabel = dynamic_cast<MMSLabelWidget*>(childWindow->findWidget("countdown"));
        if (countdownLabel) countdownLabel->setText(std::to_string(countdown.load()));
    }
    show(true);
    return 1;
}

int PopupLayer::showLanguageChoice(const char* op, const std::string& file) {
    static const char* const names[] = {"setting-korean", "setting-english", "setting-japanese"};
    if (!loadChildPopupDialog(scriptPath(file))) {
        UI_LOG_AS(name.c_str(), op, "Popup Error");
        return 0;
    }
    displaySeconds = 10;
    {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        for (int i = 0; i < 3; i++) {
            langButtons[i] = childWindow->findWidget(names[i]);
            if (!langButtons[i]) {
                // Runs with childLock held; closeChild() takes it again on this thread, which
                // works because the mutex is recursive.
                runClose();
                return 0;
            }
            langConnections[i] = langButtons[i]->onClick.connect(
                sigc::mem_fun(*this, &PopupLayer::onLanguageClicked));
        }
    }
    show(true);
    while (isOpened()) {
    }
    return 1;
}

// Shows the layer first and the notice after it. It sets no display time, so the one stored by the
// last popup applies.
int PopupLayer::showFormatNotice(const char* op, const std::string& file) {
    if (!formatNotiloadChildPopupDialog(scriptPath(file))) {
        UI_LOG_AS(name.c_str(), op, "Popup Error");
        return 0;
    }
    show(true);
    std::lock_guard<std::recursive_mutex> lk(childLock);
    if (formatWindow) showAndWait(formatWindow);
    return 1;
}

int PopupLayer::showloadingWindow(int seconds) {
    displaySeconds = seconds;
    if (!loadingWindow) {
        UI_LOG(name.c_str(), "Popup Error");
        return 0;
    }
    // Marks the layer taken without prepareOpen(), so this does not wait for an earlier popup to
    // go.
    opened = 1;
    show(true);
    loadingWindow->raiseToTop();
    loadingTimer->start(100);
    return 1;
}
