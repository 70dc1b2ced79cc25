/*
 * Runs the lane calibration screen, in which seven separate windows form one page where the bonnet
 * line, the vanish line and two tire marks are set by hand or found by the recorder. A touch goes
 * through onCalibInput, which puts one action in pendingAction and starts the input timer;
 * runHandleInput then carries it out. The lane poll feeds the same slot through queueAction, and
 * busy keeps a second action out until the first has ended. All moves change the working copy in
 * marks, and setSysInfoT alone brings them to the record, the settings file and the recorder.
 * show(true) must have loaded all seven windows before an action can run, and unload undoes
 * whatever part of that was done.
 */
#include "screens/ldws/calib_ldws_ctrl.h"

#include <unistd.h>

#include <cstdio>

#include "base/sysinfo.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "lane_record.h"
#include "msg_codes.h"
#include "screens/live/live_ctrl.h"
#include "screens/menu/settings_ctrl.h"
#include "screens/mode/mode_ctrl.h"
#include "ui_log.h"

namespace {

// The order must match the slots array in loadDialog, which pairs file i with window i.
const char* const kDialogs[7] = {"ldws_top.xml",    "ldws_body.xml",   "ldws_bottom.xml",
                                 "ldws_vanish.xml", "ldws_bonnet.xml", "ldws_ltire.xml",
                                 "ldws_rtire.xml"};
const char* const kBodyButtons[5] = {"left", "up", "down", "right", "function"};
// init pairs these names by index with its choices array, so both must keep the same order.
const char* const kBottomButtons[5] = {"bonnet", "vanish", "tire", "ltire", "rtire"};
const char* const kImages = "share/images/calibration/";

void sleepMs(unsigned ms) {
    usleep(ms * 1000);
}

// A window already shown is left alone, so the wait comes only after a real show().
void showWindow(MMSWindow* w) {
    if (!w || w->isShown()) return;
    w->show();
    w->waitUntilShown();
}
void hideWindow(MMSWindow* w) {
    if (!w || !w->isShown()) return;
    w->hide();
    w->waitUntilHidden();
}

// The widget's own height is ignored, and the right and lower edges are exclusive: with x 0 and
// width 100, a touch at 99 is inside and one at 100 is not.
bool inside(MMSWidget* w, int x, int y) {
    MMSFBRectangle r = w->getGeometry();
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + 110;  // the bar's full height
}

}  // namespace

CalibLdwsCtrl::CalibLdwsCtrl() : ScreenCtrl("CalibLdwsCtrl", "ldws_top.xml") {
    clearModeEvent();
    clearInputEvent();
}

// unload() sets pollTimer to null after deleting it, so the delete here does nothing for a screen
// that was already closed.
CalibLdwsCtrl::~CalibLdwsCtrl() {
    pollConnection.disconnect();
    bodyConnection.disconnect();
    bottomConnection.disconnect();
    delete pollTimer;
}

// Without a message queue the message is dropped silently, so callers need no check of their own.
void CalibLdwsCtrl::send(int code, int value) {
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, code, value);
}

// A dialog that throws leaves its slot null and the loop goes on, while a null result ends the
// loading at once. Both give false, and show() then calls unload(), which copes with a partly
// filled set because it skips null windows.
bool CalibLdwsCtrl::loadDialog() {
    MMSWindow** slots[7] = {&topWindow,    &bodyWindow,  &bottomWindow, &vanishWindow,
                            &bonnetWindow, &lTireWindow, &rTireWindow};
    bool all = true;
    for (int i = 0; i < 7; i++) {
        const std::string path = std::string("share/script/") + kDialogs[i];
        try {
            *slots[i] = screenDialogManager.loadChildDialog(path);
        } catch (...) {
            UI_LOG(name.c_str(), "(%s) loading XML Error", path.c_str());
            *slots[i] = nullptr;
            all = false;
            continue;
        }
        if (!*slots[i]) return false;
    }
    window = topWindow;  // the screen's window for the base's bookkeeping
    return all;
}

bool CalibLdwsCtrl::windowsReady() const {
    return topWindow && bodyWindow && bottomWindow && vanishWindow && bonnetWindow && lTireWindow &&
           rTireWindow;
}

// The timers and events are set up even when loading or init() fails; show() answers a false
// result with unload(), which takes them down again.
bool CalibLdwsCtrl::loadingCurrentWindows() {
    bool ok = false;
    if (!loadDialog()) {
        UI_LOG(name.c_str(), "%s loadDialog() Error", name.c_str());
    } else if (!(ok = init())) {
        UI_LOG(name.c_str(), "%s init() Error", name.c_str());
    }
    // A flag left set from an earlier opening would make onCalibInput ignore every touch.
    busy = false;
    initTimer();
    setModeEvent();
    setRecorderEvent();
    setInputEvent();
    // The timer is only created here. show() starts it for an automatic calibration, and goBack()
    // once the first bonnet line has been accepted.
    if (!pollTimer) {
        pollTimer = new MMSTimer(false);
        pollConnection =
            pollTimer->timeOut.connect(sigc::mem_fun(*this, &CalibLdwsCtrl::onLanePoll));
    }
    calibRunning = 0;
    saved = 0;
    pollsRun = 0;
    return ok;
}

// Stops at the first widget that is missing. Connections made up to then stay in place until
// unload() drops them. The body and the bottom window share onCalibInput, which tells them apart
// by its window argument.
bool CalibLdwsCtrl::init() {
    if (!windowsReady()) return false;
    if (!(home = topWindow->findWidget("common_home")) ||
        !(back = topWindow->findWidget("common_back")))
        return false;
    bodyConnection =
        bodyWindow->onBeforeHandleInput.connect(sigc::mem_fun(*this, &CalibLdwsCtrl::onCalibInput));
    for (const char* b : kBodyButtons)
        setButtonsConn(bodyWindow, 0, b, std::string(b) == "function" ? 2 : 1);
    MMSWidget** arrows[5] = {&left, &right, &up, &down, &function};
    const char* arrowNames[5] = {"left", "right", "up", "down", "function"};
    for (int i = 0; i < 5; i++)
        if (!(*arrows[i] = bodyWindow->findWidget(arrowNames[i]))) return false;
    setArrowsVisible(false, false, false, false, false);
    setTireImage(lTireWindow, getSysInfoRecord()->lOffset);
    setTireImage(rTireWindow, getSysInfoRecord()->rOffset);
    bottomConnection = bottomWindow->onBeforeHandleInput.connect(
        sigc::mem_fun(*this, &CalibLdwsCtrl::onCalibInput));
    for (const char* b : kBottomButtons) setButtonsConn(bottomWindow, 0, b, 1);
    MMSWidget** choices[5] = {&bonnetChoice, &vanishChoice, &tireChoice, &ltireChoice,
                              &rtireChoice};
    for (int i = 0; i < 5; i++)
        if (!(*choices[i] = bottomWindow->findWidget(kBottomButtons[i]))) return false;
    // The id of this button holds the mode of the paired tire marks: 0 moves their position, 1
    // changes their width. moveTireMarks reads it from there, so no separate field has to be kept
    // in step.
    function->setId(0);
    return true;
}

// Overwrites marks, so moves not yet saved are lost. The HOME action uses this on purpose to drop
// the values of an unfinished calibration.
void CalibLdwsCtrl::getSysInfo() {
    marks = marksFromRecord(*getSysInfoRecord());
    UI_LOG(name.c_str(), "T:(%3d) B:(%3d) lT:(%3d) RT:(%3d) offset:(%3d,%3d)", marks.topY,
           marks.bottomY, marks.lTireX, marks.rTireX, marks.lOffset, marks.rOffset);
}

// The settling time is spent even when no popup was open; only a missing popup controller skips
// it.
void CalibLdwsCtrl::closePopups(int settleMs) {
    if (!popupCtrl) return;
    if (popupCtrl->isOpened()) {
        popupCtrl->show(false);
        for (int i = 0; i < 1000 && popupCtrl->isOpened(); i++) {
        }
    }
    sleepMs(unsigned(settleMs));
}

// An opening takes one of three forms. A record without a calibration comes first, whatever
// autoMode says, and offers the bonnet choice alone; otherwise autoMode starts the recorder's own
// search, and the manual form shows the bar with all its choices.
void CalibLdwsCtrl::show(bool open) {
    if (!open) {
        ScreenCtrl::show(false);
        return;
    }
    uiMutex.lock();
    getSysInfo();
    // A dialog without a window or a widget the screen uses: the screen stays unopened.
    if (!loadingCurrentWindows() || !windowsReady()) {
        uiMutex.unlock();
        unload();
        return;
    }
    // Refresh stays off while the windows are stacked and their pictures set, so the half-built
    // page is not drawn; each successful way through show() turns it on again.
    setLcdRefreshEnable(false);
    const SysInfo* r = getSysInfoRecord();
    const bool first = r->ldwsCalibrated == 0;
    std::string top;
    if (first) {
        top = "top_bonnet.png";
        pushWindows(topWindow, bottomWindow, bodyWindow, nullptr, nullptr, true, true, true, true,
                    true);
        for (MMSWidget* w : {vanishChoice, tireChoice, ltireChoice, rtireChoice})
            w->setVisible(false);
    } else if (autoMode) {
        top = "top_auto.png";
        pushWindows(topWindow, bottomWindow, bodyWindow, nullptr, nullptr, true, false, true, true,
                    true);
    } else {
        top = "top_man.png";
        pushWindows(topWindow, bottomWindow, bodyWindow, nullptr, nullptr, true, true, true, true,
                    true);
    }
    if (!autoMode) bottomWindow->raiseToTop();
    setTopImage(top);
    topWindow->raiseToTop();
    topWindow->setFocusable(false);
    uiMutex.unlock();
    if (first) {
        setTouchEnable(false);
        closePopups(150);
        if (popupCtrl) popupCtrl->popup_mycar_guide(10);
        setLcdRefreshEnable(true);
        lcdRefresh();
        send(MSG_UI_SET_COLORKEY, 0);
        if (systemMsgQ) systemMsgQ->sendAlpha(1, alphaCache);
        setTouchEnable(true);
        for (int i = 0; popupCtrl && i < 2000 && popupCtrl->isOpened(); i++) {
        }
        closePopups(150);
    } else if (autoMode) {
        // This resets the poll count and tells the recorder to calibrate, so it has to come before
        // the first poll, one second later.
        startAutoCalibration();
        pollTimer->start(1000);
    }
    setLcdRefreshEnable(true);
    lcdRefresh();
    // The first calibration has already sent these two messages, before its guide was waited for.
    if (!first) {
        send(MSG_UI_SET_COLORKEY, 0);
        if (systemMsgQ) systemMsgQ->sendAlpha(1, alphaCache);
    }
}

// Also serves a screen that opened only in part. Events, timers and connections go first, so
// nothing new can reach the windows; pictures are released next, while the widgets holding them
// still exist; the windows are deleted last. autoMode returns to 0, so the next opening is manual
// unless it is set again.
bool CalibLdwsCtrl::unload() {
    endCalibration();  // every way out ends the recorder's calibration
    clearModeEvent();
    clearRecorderEvent();
    clearInputEvent();
    destroyTimer();
    autoMode = 0;
    if (pollTimer) {
        pollTimer->stop();
        pollConnection.disconnect();
        delete pollTimer;
        pollTimer = nullptr;
    }
    bodyConnection.disconnect();
    bottomConnection.disconnect();
    for (const std::string& n : buttonNames()) setButtonsDisConn(n);
    MMSWindow** all[7] = {&topWindow,    &bodyWindow,  &bottomWindow, &vanishWindow,
                          &bonnetWindow, &lTireWindow, &rTireWindow};
    for (MMSWindow** w : all) hideWindow(*w);
    // Every picture the windows hold now, as they hold it (a background once, each button's
    // four attributes once each), so the image manager's references return to zero.
    for (MMSWidget* w : {home, back, left, right, up, down, function, bonnetChoice, vanishChoice,
                         tireChoice, ltireChoice, rtireChoice})
        releaseWidgetPictures(w);
    for (MMSWindow** w : all) {
        if (!*w) continue;
        releaseWindowBackground(*w);
        delete *w;
        *w = nullptr;
    }
    // The widgets belonged to the deleted windows, so their pointers must not outlive them;
    // windowsReady() is false from here on, which makes runHandleInput drop a late action.
    window = nullptr;
    home = back = nullptr;
    left = right = up = down = function = nullptr;
    bonnetChoice = vanishChoice = tireChoice = ltireChoice = rtireChoice = nullptr;
    return true;
}

// Moves the pending action over to the input timer, 1 ms from now. When the timer is missing or
// still running the action is dropped and busy released; otherwise the screen would stay deaf to
// touches.
void CalibLdwsCtrl::startTimer() {
    if (inputTimer && !inputTimer->isRunning()) {
        inputTimer->start(1);
        return;
    }
    busy = false;
    pendingAction = NONE;
}

// Gives up after 50 sleeps of 5 ms, about 250 ms; true means the flag was seen clear.
bool waitUntilIdle(const std::atomic<bool>& busy) {
    for (int i = 0; busy; i++) {
        if (i >= 50) return false;
        sleepMs(5);
    }
    return true;
}

// The lane poll's way into the action slot. Unlike a touch, which is ignored while busy, it waits
// for the running action, and drops its own only when that wait runs out.
void CalibLdwsCtrl::queueAction(int action) {
    if (!waitUntilIdle(busy)) return;
    busy = true;
    pendingAction = action;
    startTimer();
}

// While an action runs, a press does not even show the button as pressed, in line with
// onCalibInput ignoring it.
void CalibLdwsCtrl::buttons_getPress(MMSWindow* w, int x, int y) {
    if (busy) return;
    BaseCtrl::buttons_getPress(w, x, y);
}

// Home and back lie in the top window, which has no input connection here, so the body window's
// touches are compared with their areas by hand. Each press sets both flags, which also clears one
// left on the other button.
void CalibLdwsCtrl::pressTopButtons(int x, int y) {
    for (MMSWidget* w : {home, back})
        if (w && w->isVisible()) w->setPressed(inside(w, x, y));
}

// A button counts only when press and release both fall on it: a finger that goes down on home and
// up on back hits neither. The flags are cleared in a second loop because the first still has to
// read them.
MMSWidget* CalibLdwsCtrl::releaseTopButtons(int x, int y) {
    MMSWidget* hit = nullptr;
    for (MMSWidget* w : {home, back}) {
        if (!hit && w && w->isVisible() && inside(w, x, y) && w->isPressed()) {
            hit = w;
            playClick(true);
        }
    }
    for (MMSWidget* w : {home, back})
        if (w) w->setPressed(false);
    return hit;
}

// On a release the top buttons are tried first, and the body's own buttons only if neither was
// hit. The result is true in every case, whether or not an action was started.
bool CalibLdwsCtrl::onCalibInput(MMSWindow* w, MMSInputEvent* event) {
    MMSWidget* hit = nullptr;
    if (w == bodyWindow && event->type == MMSINPUTEVENTTYPE_BUTTONPRESS) {
        pressTopButtons(event->posx, event->posy);
        hit = handleButtonInput(w, event);
    } else if (w == bodyWindow && event->type == MMSINPUTEVENTTYPE_BUTTONRELEASE) {
        hit = releaseTopButtons(event->posx, event->posy);
        if (!hit) hit = handleButtonInput(w, event);
    } else {
        hit = handleButtonInput(w, event);
    }
    if (!hit || busy) return true;
    // Widgets are matched by name, so a name changed in the dialogs must be changed here too; a
    // name not listed starts nothing.
    static const std::pair<const char*, int> kActions[] = {
        {"common_home", HOME}, {"common_back", BACK},
        {"bonnet", BONNET},    {"vanish", VANISH},
        {"tire", TIRE},        {"ltire", LTIRE},
        {"rtire", RTIRE},      {"left", LEFT},
        {"right", RIGHT},      {"up", UP},
        {"down", DOWN},        {"function", FUNCTION}};
    const std::string n = hit->getName();
    for (const auto& [widget, action] : kActions) {
        if (n != widget) continue;
        // Set before the timer starts, because runHandleInput clears it at its end; set
        // afterwards, it could stay on for good.
        busy = true;
        pendingAction = action;
        startTimer();
        break;
    }
    return true;
}

void CalibLdwsCtrl::setTopImage(const std::string& file) {
    setWindowBackground(
        topWindow, std::string(silverTheme ? "share/silver_images/calibration/" : kImages) + file);
}

void CalibLdwsCtrl::setTireImage(MMSWindow* w, int index) {
    char f[64];
    snprintf(f, sizeof f, "%stire%02d_n.png", kImages, index < 0 ? 0 : index > 10 ? 10 : index);
    setWindowBackground(w, f);
}

void CalibLdwsCtrl::setArrowsVisible(bool l, bool r, bool u, bool d, bool f) {
    const std::pair<MMSWidget*, bool> all[] = {
        {left, l}, {right, r}, {up, u}, {down, d}, {function, f}};
    for (const auto& [w, on] : all)
        if (w) w->setVisible(on);
}

// Only three buttons change between the two modes; up and down are not used for the tires and keep
// their pictures.
void CalibLdwsCtrl::setArrowImages(bool widthMode) {
    const std::pair<MMSWidget*, const char*> pics[] = {{function, widthMode ? "width" : "pos"},
                                                       {left, widthMode ? "wide" : "left"},
                                                       {right, widthMode ? "narrow" : "right"}};
    for (const auto& [w, base] : pics) {
        setWidgetPictures(w, std::string(kImages) + base + "_n.png",
                          std::string(kImages) + base + "_p.png");
    }
}

// The first two arguments choose the lines and the third shows or hides them; a line not chosen
// stays as it is. The height is read from marks only when a hidden line appears, so a line already
// on screen is not moved.
void CalibLdwsCtrl::showLines(bool vanish, bool bonnet, bool show) {
    const std::pair<MMSWindow*, int*> lines[] = {{vanish ? vanishWindow : nullptr, &marks.topY},
                                                 {bonnet ? bonnetWindow : nullptr, &marks.bottomY}};
    for (const auto& [w, y] : lines) {
        if (!w) continue;
        if (!show) {
            hideWindow(w);
        } else if (!w->isShown()) {
            showWindow(w);
            w->raiseToTop();
            w->setFocusable(false);
            w->moveTo(w->getGeometry().x, *y);
        }
    }
}

// A line that is not on screen is skipped together with its mark, so an arrow press can't change a
// value the user does not see. The mark moves first and the window follows it.
void CalibLdwsCtrl::moveLines(bool vanish, bool bonnet, bool upward, bool step) {
    if (vanish && vanishWindow && vanishWindow->isShown()) {
        moveVanishLine(marks, upward, step);
        vanishWindow->moveTo(vanishWindow->getGeometry().x, marks.topY);
    }
    if (bonnet && bonnetWindow && bonnetWindow->isShown()) {
        moveBonnetLine(marks, upward, step);
        bonnetWindow->moveTo(bonnetWindow->getGeometry().x, marks.bottomY);
    }
}

// The first two arguments choose the marks. A mark already shown keeps its place and picture, so
// changed values need placeTireMarks() or moveTireMarks() to become visible.
void CalibLdwsCtrl::showTireMarks(bool l, bool r, bool show) {
    const std::pair<MMSWindow*, bool> tires[] = {{lTireWindow, l}, {rTireWindow, r}};
    for (const auto& [w, selected] : tires) {
        if (!selected || !w) continue;
        if (!show) {
            hideWindow(w);
            continue;
        }
        if (w->isShown()) continue;
        showWindow(w);
        const bool isLeft = w == lTireWindow;
        w->moveTo(isLeft ? leftMarkX(marks) : rightMarkX(marks), tireMarkY(marks));
        setTireImage(w, isLeft ? marks.lOffset : marks.rOffset);
        w->raiseToTop();
        w->setFocusable(false);
    }
}

// Uses the tire positions as they stand in marks, where showTireMarks() takes them through
// leftMarkX() and rightMarkX().
void CalibLdwsCtrl::placeTireMarks() {
    if (lTireWindow) lTireWindow->moveTo(marks.lTireX, tireMarkY(marks));
    if (rTireWindow) rTireWindow->moveTo(marks.rTireX, tireMarkY(marks));
}

// Two marks move as a pair, in position or in width according to the function button's id. A
// single mark is stepped through its offset, which also selects its picture.
void CalibLdwsCtrl::moveTireMarks(bool l, bool r, bool leftArrow, bool step) {
    const int y = tireMarkY(marks);
    if (l && r) {
        movePairedTires(marks, function && function->getId() == 1, leftArrow);
        placeTireMarks();
    } else if (l) {
        if (step) stepLeftOffset(marks, leftArrow);
        setTireImage(lTireWindow, marks.lOffset);
        lTireWindow->moveTo(step ? leftMarkX(marks) : marks.lTireX, y);
    } else if (r) {
        if (step) stepRightOffset(marks, leftArrow);
        setTireImage(rTireWindow, marks.rOffset);
        rTireWindow->moveTo(step ? rightMarkX(marks) : marks.rTireX, y);
    }
}

// The automatic refresh is switched only when the bar really changes, so repeated calls with the
// same value have no effect: off while the bar is shown, on while it is hidden.
void CalibLdwsCtrl::showBottomBar(bool show) {
    if (show && !bottomWindow->isShown()) {
        showWindow(bottomWindow);
        lcdAutoRefresh(false);
    } else if (!show && bottomWindow->isShown()) {
        hideWindow(bottomWindow);
        lcdAutoRefresh(true);
    }
}

void CalibLdwsCtrl::startAutoCalibration() {
    stopDisplayTimer();  // no display time-out while the recorder calibrates
    showLines(false, true, true);
    moveLines(true, true, false, false);
    marks.lOffset = marks.rOffset = 5;
    // The starting places come from the extent of the vanish line's window: at x 100 and width 600
    // the left mark starts at 100 and the right one at 100 + 600 - 30 = 670.
    MMSFBRectangle g = vanishWindow->getGeometry();
    marks.lTireX = g.x;
    marks.rTireX = g.x + g.w - 30;
    showTireMarks(true, true, true);
    moveTireMarks(true, true, true, false);
    pollsRun = 0;
    // Set together with the start message, so that endCalibration() knows there is something to
    // stop.
    calibRunning = 1;
    send(MSG_LDWS_SET_CALIB_MODE, 1);
}

// The exchange lets only the first caller send the stop message. Back, home, giving up, a time-out
// and unload() can therefore all call this, in any order, without stopping twice.
void CalibLdwsCtrl::endCalibration() {
    if (calibRunning.exchange(0)) send(MSG_LDWS_SET_CALIB_MODE, 0);
}

// A poll that finds a popup open or no readable record returns early and does not count toward the
// limit, so the time allowed is measured in usable polls.
void CalibLdwsCtrl::onLanePoll() {
    if (!topWindow || !bonnetWindow || !lTireWindow || !rTireWindow) return;
    if (popupCtrl && popupCtrl->isOpened()) return;
    lanefind_shm rec;
    if (!lane_record_read(laneRecordShm.load(), &rec)) return;
    if (rec.calib_state == LANE_CALIB_COMPLETE) {
        // Cleared by hand because this branch sends the stop message itself, after queueing the
        // last two actions; the unload() that follows COMPLETE then sends no second one.
        calibRunning = 0;
        tiresFromLanes(marks, rec.calib_left.bottom_x, rec.calib_right.bottom_x);
        restartDisplayTimer();
        pollTimer->stop();
        // There is only one action slot, so the marks have to be placed before COMPLETE can be
        // queued; queueAction() waits for the first to finish.
        queueAction(PLACE);
        sleepMs(50);
        queueAction(COMPLETE);
        send(MSG_LDWS_SET_CALIB_MODE, 0);
        return;
    }
    if (rec.calib_state == LANE_CALIB_MEASURING && rec.status == LANE_STATUS_BOTH) {
        tiresFromLanes(marks, rec.calib_left.bottom_x, rec.calib_right.bottom_x);
        queueAction(PLACE);
    }
    // Without completion in time (the lane finder sleeps while parked) the calibration ends.
    if (calibRunning && ++pollsRun >= autoLimitPolls) {
        pollTimer->stop();
        queueAction(GIVE_UP);
    }
}

// Marks equal to the record cause no write and no message. Otherwise the record is updated first,
// since both the file and the messages below are made from it; a failed write does not hold the
// messages back, so the recorder works with the new marks anyway.
void CalibLdwsCtrl::setSysInfoT(bool withPopup) {
    SysInfo* r = getSysInfoRecord();
    if (!marksDiffer(marks, *r)) return;
    storeMarks(marks, *r);
    send(MSG_LDWS_SET_ENABLE, r->ldwsSpeed + 1);
    const bool written = writeSysInfo(SYSINFO_PATH, r);
    if (withPopup && popupCtrl) {
        showSaveOutcome(name, written, 2);
        popupCtrl->show(false);
        saved = 1;  // the tiny storage takes the marks all the same
    }
    UI_LOG(name.c_str(), "T:(%3d) B:(%3d) lT:(%3d) RT:(%3d)", r->TopHLineYPoint,
           r->BottomHLineYPoint, r->lTireXPoint, r->rTireXPoint);
    send(MSG_LDWS_SET_LEFT_OFFSET, r->lOffset);
    send(MSG_LDWS_SET_RIGHT_OFFSET, r->rOffset);
    send(MSG_LDWS_SET_TOP_LINE, r->TopHLineYPoint);
    send(MSG_LDWS_SET_BOTTOM_LINE, r->BottomHLineYPoint);
    send(MSG_LDWS_SET_LEFT_TIRE, r->lTireXPoint);
    send(MSG_LDWS_SET_RIGHT_TIRE, r->rTireXPoint);
    // Goes out last, so it stands in the queue behind the offsets, lines and tire positions it
    // relates to.
    send(MSG_LDWS_CALIB_START, 0);
}

// Hides the marks with refresh off, closes the screen, and then sends the opposite of what show()
// sent for color key and alpha. The windows must not be used after this call, which is why
// COMPLETE returns straight away. The signal comes last, when the closing is done.
void CalibLdwsCtrl::closeAndFinish() {
    setLcdRefreshEnable(false);
    showTireMarks(true, true, false);
    showLines(true, true, false);
    show(false);
    setLcdRefreshEnable(true);
    lcdRefresh();
    send(MSG_UI_SET_COLORKEY, 1);
    if (systemMsgQ) systemMsgQ->sendAlpha(0, alphaCache);
    calibFinished.emit();
}

// Passes the recorder's events to the live screen, then takes the display time-out's path at once
// instead of waiting for the timer, which is stopped first.
void CalibLdwsCtrl::goHome() {
    stopDisplayTimer();
    clearRecorderEvent();
    if (liveCtrl) liveCtrl->setRecorderEvent();
    displayTimeOut();
}

// Back means one of three things. During an uncalibrated record's automatic run it accepts the
// bonnet line and starts the lane search in the same windows. Inside a manual choice it only
// returns to the bar, with the moves kept in marks but not saved. Otherwise it leaves the screen,
// saving when the bar is shown.
void CalibLdwsCtrl::goBack() {
    const SysInfo* r = getSysInfoRecord();
    if (r->ldwsCalibrated == 0 && autoMode) {
        // The first calibration: the bonnet line is kept, then the lanes are found.
        marks.calibrated = 1;
        setSysInfoT(false);
        setLcdRefreshEnable(false);
        setTopImage("top_sens.png");
        setArrowsVisible(false, false, false, false, false);
        showBottomBar(false);
        showTireMarks(true, true, false);
        showLines(true, true, false);
        setCalibMode(1);
        startAutoCalibration();
        setLcdRefreshEnable(true);
        lcdRefresh();
        closePopups(150);
        if (pollTimer) pollTimer->start(1000);
        return;
    }
    if (!autoMode && !bottomWindow->isShown()) {  // inside a choice: back to the bar
        setLcdRefreshEnable(false);
        // Puts the function button back to position mode with matching pictures, so the next tire
        // choice does not begin in width mode.
        function->setId(0);
        setArrowImages(false);
        setButtonsConnItemPos("function", 0);
        setTopImage("top_man.png");
        setArrowsVisible(false, false, false, false, false);
        showTireMarks(true, true, false);
        showLines(true, true, false);
        showBottomBar(true);
        setLcdRefreshEnable(true);
        return;
    }
    clearRecorderEvent();
    if (pollTimer) pollTimer->stop();
    restartDisplayTimer();
    setLcdRefreshEnable(false);
    showTireMarks(true, true, false);
    showLines(true, true, false);
    setLcdRefreshEnable(true);
    lcdRefresh();
    if (bottomWindow->isShown())
        setSysInfoT(true);
    else if (autoMode)
        endCalibration();  // abandoned unsaved
    closePopups(50);
    closeAndFinish();
}

// The exchange takes the action out of the slot, so it can't run twice. Every way out must clear
// busy, or later touches would be ignored.
void CalibLdwsCtrl::runHandleInput() {
    const int action = pendingAction.exchange(NONE);
    // The screen may have closed between the touch and the timer; windowsReady() is tested first
    // because the other two tests need a window.
    if (!windowsReady() || !topWindow->isShown() || topWindow->willHide()) {
        busy = false;
        return;
    }
    switch (action) {
        case HOME:
            clearInputEvent();
            // No further poll may queue an action or change marks while the values are being saved
            // and the screen left.
            if (pollTimer) pollTimer->stop();
            if (calibRunning) {
                endCalibration();
                getSysInfo();  // the marks the recorder was finding are dropped
            }
            setSysInfoT(true);
            showTireMarks(true, true, false);
            showLines(true, true, false);
            goHome();
            break;
        case BACK:
            goBack();
            break;
        case BONNET:
            showLines(true, true, false);
            showTireMarks(true, true, false);
            // Marks the working copy only; the record counts as calibrated no sooner than the next
            // save.
            if (getSysInfoRecord()->ldwsCalibrated == 0) marks.calibrated = 1;
            setTopImage("top_bonnet.png");
            showBottomBar(false);
            setArrowsVisible(false, false, true, true, false);
            showLines(false, true, true);
            break;
        case VANISH:
            showLines(true, true, false);
            showTireMarks(true, true, false);
            setTopImage("top_line.png");
            showBottomBar(false);
            setArrowsVisible(false, false, true, true, false);
            showLines(true, false, true);
            break;
        case TIRE:
            // Choosing the pair starts both offsets again from 5, whereas the single tire choices
            // below keep the stored ones.
            marks.lOffset = marks.rOffset = 5;
            setTireImage(lTireWindow, 5);
            setTireImage(rTireWindow, 5);
            setTopImage("top_tire_pos.png");
            showBottomBar(false);
            setArrowsVisible(true, true, false, false, true);
            showLines(false, true, true);
            showTireMarks(true, true, true);
            break;
        case LTIRE:
        case RTIRE:
            setTopImage(action == LTIRE ? "top_l_tire.png" : "top_r_tire.png");
            showBottomBar(false);
            setArrowsVisible(true, true, false, false, false);
            showLines(false, true, true);
            showTireMarks(action == LTIRE, action == RTIRE, true);
            break;
        // The current choice is not stored anywhere: the marks on screen tell it. Both shown means
        // the pair, one shown means that tire alone. A press on an arrow hidden in the meantime
        // does nothing.
        case LEFT:
        case RIGHT:
            if ((action == LEFT ? left : right)->isVisible())
                moveTireMarks(lTireWindow->isShown(), rTireWindow->isShown(), action == LEFT, true);
            break;
        case UP:
        case DOWN:
            if ((action == UP ? up : down)->isVisible())
                moveLines(vanishWindow->isShown(), bonnetWindow->isShown(), action == UP, true);
            break;
        case FUNCTION:
            function->setId(function->getId() == 0 ? 1 : 0);
            setArrowImages(function->getId() == 1);
            break;
        case COMPLETE:
            setTopImage("top_sens_complete.png");
            // Drawn now and held for 100 ms, so the completed picture is seen before the save and
            // the closing replace it.
            lcdRefresh();
            sleepMs(100);
            setSysInfoT(true);
            closeAndFinish();
            busy = false;
            return;
        case PLACE:
            placeTireMarks();
            break;
        // The screen stays open with the retry picture and nothing is saved; the display timer,
        // stopped when the calibration began, runs again.
        case GIVE_UP:
            endCalibration();
            restartDisplayTimer();
            setTopImage("top_retry.png");
            break;
        default:
            break;
    }
    lcdRefresh();
    busy = false;
}

// Acts only for an active recording. With a mode event pending it just sets timeoutStage and sends
// nothing. Otherwise the ready message goes first, then the confirmation for the current mode:
// normal for recordMode 1, parking for any other value.
void CalibLdwsCtrl::handBackRunningRecorder() {
    if (recordingActive != 1 || !systemMsgQ) return;
    if (modeCtrl && modeCtrl->isModeEventPending()) {
        timeoutStage = 1;
        return;
    }
    systemMsgQ->sendQ(MSG_TYPE_UI, MSG_UI_REC_READY, 0);
    systemMsgQ->sendQ(MSG_TYPE_UI, recordMode == 1 ? MSG_UI_SWITCH_NOR_CFM : MSG_UI_SWITCH_PARK_CFM,
                      0);
}

// Unlike back and home, this way out saves no marks. The live screen gets the recorder's events
// before this screen closes, and the running recording is handed over only after that.
void CalibLdwsCtrl::runTimeOutEvent() {
    clearRecorderEvent();
    calibTimedOut.emit();
    if (liveCtrl) liveCtrl->setRecorderEvent();
    if (pollTimer) pollTimer->stop();
    // A mode close (the rear camera plugged in, the ignition) or a time-out during an automatic
    // calibration: the recorder would stay calibrating with its warnings off.
    endCalibration();
    show(false);
    handBackRunningRecorder();
}
