/*
 * Runs a touch calibration as a small state machine: presses on the main window advance calStep,
 * which shows one target after another and stores the raw touch made on each. The fourth step
 * solves the three touches into calCoef, and the eighth checks that map against three further
 * touches. A pass applies and saves the map, a failure starts over from step 0. Loading the page
 * switches the active calibration off, so closing it without a pass has to put the stored one
 * back.
 */
#include "screens/clock/menu_cal_ctrl.h"

#include "base/sysinfo.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/ui_state.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {

const char* const kName = "MenuCalCtrl";

std::string scriptFolder() {
    return silverTheme ? "share/silver_script/" : "share/script/";
}

// The framework's mapping, with the panel off around the change.
void applyToInput(const double c[6], bool enable) {
    BaseCtrl::setTouchEnable(false);
    if (MMSInputManager* im = getInputManager()) {
        // The coefficients go in before the correction is switched on, so it does not start out
        // with the previous map.
        if (enable) setTouchCalibration(im, c[0], c[1], c[2], c[3], c[4], c[5]);
        setTouchCalibrationEnable(im, enable);
    }
    BaseCtrl::setTouchEnable(true);
}

}  // namespace

MenuCalCtrl::MenuCalCtrl() : SettingsCtrl(kName, "menu_cal.xml") {
    decorWidgets = {};
    alreadyOpenText = "**************";
}

bool MenuCalCtrl::loadDialog() {
    if (!ScreenCtrl::loadDialog()) return false;
    const std::string path = scriptFolder() + "menu_cal_bottom.xml";
    try {
        bottom = screenDialogManager.loadChildDialog(path);
    } catch (...) {
        UI_LOG(kName, "(%s) loading XML Error", path.c_str());
        bottom = nullptr;
    }
    return bottom != nullptr;
}

bool MenuCalCtrl::init() {
    if (!window || !bottom) return false;
    MMSFBRectangle g = window->getGeometry();
    touchCalTargets(g.w, g.h, calTarget, checkTarget);
    // Dropping the former connection first keeps a repeated init() from handling each touch twice.
    calConnection.disconnect();
    calConnection =
        window->onBeforeHandleInput.connect(sigc::mem_fun(*this, &MenuCalCtrl::onCalInput));
    for (int i = 0; i < 6; i++)
        if (!(points[i] = window->findWidget(kPoints[i]))) return false;
    for (MMSWidget* p : points) p->setVisible(false);
    bottomConnection.disconnect();
    bottomConnection =
        bottom->onBeforeHandleInput.connect(sigc::mem_fun(*this, &MenuCalCtrl::onWindowInput));
    setButtonsConn(bottom, 0, "back", 1);
    // Zero coefficients fail touchCalCheck(), so a first solve that fails cannot be followed by a
    // passed check.
    for (double& c : calCoef) c = 0;
    calStep = 0;
    passed = false;
    pressedWidget = nullptr;
    return true;
}

bool MenuCalCtrl::loadingCurrentWindows() {
    bool ok = SettingsCtrl::loadingCurrentWindows();
    if (!window) return ok;
    // From here on touches arrive uncorrected.
    setTouchEnable(false);
    if (MMSInputManager* im = getInputManager()) setTouchCalibrationEnable(im, false);
    setTouchEnable(true);
    return ok;
}

void MenuCalCtrl::show(bool open) {
    uiMutex.lock();
    if (open) {
        bool wasOpen = window != nullptr;
        loadingCurrentWindows();
        // Opening a page that is already open reloads it but does not push its windows a second
        // time.
        if (!wasOpen && window)
            pushWindows(window, bottom, nullptr, nullptr, nullptr, true, true, true, true, true);
        if (window) lcdRefresh();
    } else if (window) {
        // The windows are popped before unload() deletes `bottom`.
        popWindows(true);
        if (!isClosing()) setTouchEnable(false);
        unload();
        if (!isClosing()) setTouchEnable(true);
        // Leaving without a passed check left every touch raw until the next start: the stored
        // calibration goes back on, as the start-up applies it.
        const SysInfo* rec = getSysInfoRecord();
        if (!passed && !debugSwitches.resetTouch && rec->touchCalibrated == 1 &&
            touchCoefUsable(rec->touchCoef))
            applyToInput(rec->touchCoef, true);
    }
    uiMutex.unlock();
}

bool MenuCalCtrl::unload() {
    calConnection.disconnect();
    if (bottom) {
        if (bottom->isShown()) {
            bottom->hide();
            bottom->waitUntilHidden();
        }
        bottomConnection.disconnect();
    }
    // `bottom` and the points are dropped only after the base unload, because releaseImages()
    // still reads them.
    bool ok = SettingsCtrl::unload();  // the main window, the button table, the images
    delete bottom;
    bottom = nullptr;
    for (MMSWidget*& p : points) p = nullptr;
    return ok;
}

void MenuCalCtrl::releaseImages() {
    for (MMSWidget* p : points) releaseWidgetImages(p);
    if (bottom) releaseWidgetImages(bottom->findWidget("back"));
    // The guide shown last (the dialog's, or the one guide() put in place).
    for (MMSWindow* w : {window, bottom}) releaseWindowBackground(w);
}

void MenuCalCtrl::runHandleInput() {
    MMSWidget* w = pressedWidget;
    if (w && w->getName() == "back") show(false);
    finishInput();
}

bool MenuCalCtrl::onCalInput(MMSWindow*, MMSInputEvent* event) {
    if (event->type == MMSINPUTEVENTTYPE_BUTTONPRESS) {
        // The press that dismisses the bottom window is no calibration point; it only brings up
        // the start guide. The next press takes calStep from 0 to 1 and shows the first target, so
        // its position goes unused as well.
        if (bottom && bottom->isShown()) {
            bottom->hide();
            bottom->waitUntilHidden();
            guide("start.png");
            return true;
        }
        lastPoint = {event->posx, event->posy};
        advanceCalStep();
        // Step 4 solves and step 5 shows the first check target on the same press, so the user
        // needs no extra touch between the two rounds.
        if (calStep == 4) advanceCalStep();
    } else if (event->type == MMSINPUTEVENTTYPE_BUTTONRELEASE) {
        restartDisplayTimer();
    }
    return true;
}

void MenuCalCtrl::showOnly(int group, int which) {
    // Each group owns three consecutive points: group 1 with `which` 0 shows points[3], while -1
    // matches no i and hides all three.
    for (int i = 0; i < 3; i++) points[group * 3 + i]->setVisible(i == which);
    lcdRefresh();
}

void MenuCalCtrl::guide(const char* image) {
    if (window)
        setWindowBackground(window, std::string("share/") +
                                        (silverTheme ? "silver_images" : "images") +
                                        "/menu_touch/" + image);
}

void MenuCalCtrl::advanceCalStep() {
    if (!points[0]) return;
    switch (++calStep) {
        case 1:
            showOnly(0, 0);
            break;
        case 2:
        case 3:
            // A press belongs to the target shown before it: step 2 stores the touch on points[0]
            // as rawPoint[0], then shows points[1].
            rawPoint[calStep - 2] = lastPoint;
            showOnly(0, calStep - 1);
            break;
        case 4:
            rawPoint[2] = lastPoint;
            touchCalSolve(rawPoint, calTarget, calCoef);  // on failure the check judges the old
            showOnly(0, -1);
            guide("verify.png");
            break;
        case 5:
            showOnly(1, 0);
            break;
        case 6:
        case 7:
            // The check round can reuse rawPoint because step 4 has already turned the first three
            // touches into calCoef.
            rawPoint[calStep - 6] = lastPoint;
            showOnly(1, calStep - 5);
            break;
        case 8:
            rawPoint[2] = lastPoint;
            showOnly(1, -1);
            if (touchCalCheck(calCoef, rawPoint, checkTarget)) {
                complete();
            } else {
                guide("retry.png");
                calStep = 0;
            }
            if (bottom) {
                bottom->show();
                bottom->waitUntilShown();
            }
            break;
        default:
            calStep = 0;
            break;
    }
}

void MenuCalCtrl::complete() {
    guide("complete.png");
    calStep = 0;
    applyToInput(calCoef, true);
    // With this set, show(false) keeps the new map instead of putting the stored one back.
    passed = true;
    setSysInfo();
}

void MenuCalCtrl::setSysInfo() {
    SysInfo* rec = getSysInfoRecord();
    rec->touchCalibrated = 1;
    // The shared record is filled before writeSysInfo() receives it; show() reads the same record
    // when a later opening is left without a pass.
    for (int i = 0; i < 6; i++) rec->touchCoef[i] = calCoef[i];
    const bool written = writeSysInfo(SYSINFO_PATH, rec);
    sysInfoToTinyStorage();
    showSaveOutcome(kName, written);
}
