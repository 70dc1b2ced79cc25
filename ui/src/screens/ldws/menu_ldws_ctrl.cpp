/*
 * Turns button presses on the lane-warning settings into redraws, saves and calibration runs. A
 * press only marks a widget; runHandleInput later maps the marked widget's name, or an action
 * queued through queueAction, to one case of its switch. Toggled values stay in the button table
 * until setSysInfo copies them into the shared settings record, while the calibrated flag is read
 * straight from that record. A calibration needs a running recorder, so its notices move away from
 * the live screen first; leave, while recording, or runTimeOutEvent subscribes the live screen
 * again.
 */
#include "screens/ldws/menu_ldws_ctrl.h"

#include <unistd.h>

#include "base/sysinfo.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "screens/live/live_ctrl.h"
#include "screens/mode/mode_ctrl.h"
#include "ui_log.h"

MenuLdwsCtrl* menuLdwsCtrl = nullptr;

namespace {

// The order must follow the Action enum: runHandleInput uses an entry's index as the action, so
// "speed" at 2 becomes SPEED. init and buttons_getPress walk the same list.
const char* const kWidgets[7] = {"on_off", "beep", "speed", "auto", "man", "save", "back"};

void sleepMs(unsigned ms) {
    usleep(ms * 1000);
}

// The right and bottom edges are exclusive: with x 100 and width 50, 149 hits and 150 does not, so
// two adjoining buttons never both match.
bool inside(MMSWidget* w, int x, int y) {
    MMSFBRectangle r = w->getGeometry();
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

}  // namespace

MenuLdwsCtrl::MenuLdwsCtrl()
    : SettingsCtrl("MenuLdwsCtrl", "menu_ldws.xml", false, RECORDER_NOTICES),
      calibScreen(std::make_unique<CalibLdwsCtrl>()) {
    menuLdwsCtrl = this;
    clearRecorderEvent();
    setTable({
        {"save"},
        {"back"},
        {"on_off", 2, &SysInfo::ldwsOnOff, "menu_ldws/btn_setting_ldws_onoff"},
        // One state: the sound shown is the first; a save stores 0 (sent with 7009).
        {"beep", 1, &SysInfo::ldwsBeep, "menu_ldws/btn_setting_ldws_warning"},
        {"speed", 3, &SysInfo::ldwsSpeed, "menu_ldws/btn_setting_ldws_speed"},
        {"auto"},
        {"man"},
    });
    // A single-shot timer: one start gives one copy to the tiny storage, on the timer's thread
    // instead of inside unload.
    tinySaveTimer = new MMSTimer(true);
    tinySaveConnection =
        tinySaveTimer->timeOut.connect(sigc::mem_fun(*this, &MenuLdwsCtrl::onTinyDefSavingThread));
    // A finished calibration may have changed the on/off and calibrated values in the record, so
    // the buttons are redrawn through the input queue rather than from the signal's own call.
    calibScreen->calibFinished.connect([this] { queueAction(REDRAW); });
    calibScreen->calibTimedOut.connect([this] {
        clearRecorderEvent();
        sawReady = sawDrive = sawParking = 0;
    });
}

// The slot is disconnected before the timer is deleted, and the global pointer is cleared only if
// it still refers to this instance.
MenuLdwsCtrl::~MenuLdwsCtrl() {
    tinySaveConnection.disconnect();
    delete tinySaveTimer;
    if (menuLdwsCtrl == this) menuLdwsCtrl = nullptr;
}

// Fails unless all seven widgets exist, because updateButtonImages hands findWidget results on
// without a null check.
bool MenuLdwsCtrl::init() {
    if (!window) return false;
    for (const char* n : kWidgets)
        if (!window->findWidget(n)) return false;
    return SettingsCtrl::init();
}

void MenuLdwsCtrl::getSysInfo() {
    SettingsCtrl::getSysInfo();
    onOffIndex = getSysInfoRecord()->ldwsOnOff;
    updateButtonImages();
}

// Inert buttons get the same picture for normal and pressed, so touching them shows nothing. With
// index 1, an active button uses "_01_n.png" and "_01_p.png", an inert one "_01.png" twice; a
// negative index leaves the number out.
void MenuLdwsCtrl::drawPlain(MMSWidget* w, const std::string& base, bool active, int index) {
    char n[256], p[256];
    if (index >= 0) {
        snprintf(n, sizeof n, active ? "%s_%02d_n.png" : "%s_%02d.png", base.c_str(), index);
        snprintf(p, sizeof p, active ? "%s_%02d_p.png" : "%s_%02d.png", base.c_str(), index);
    } else {
        snprintf(n, sizeof n, active ? "%s_n.png" : "%s.png", base.c_str());
        snprintf(p, sizeof p, active ? "%s_p.png" : "%s.png", base.c_str());
    }
    setWidgetPictures(w, n, p);
}

// On/off comes from the button table, so an unsaved toggle already greys or enables the other
// buttons. Manual calibration additionally needs a stored calibration in the record.
void MenuLdwsCtrl::updateButtonImages() {
    if (!window) return;
    onOffIndex = getButtonsConnItemPos("on_off");
    const bool on = onOffIndex == 1;
    const bool manual = on && getSysInfoRecord()->ldwsCalibrated == 1;
    const std::string root = imageRoot() + "menu_ldws/";
    drawPlain(window->findWidget("man"), root + "btn_setting_ldws_manual", manual, -1);
    drawPlain(window->findWidget("auto"), root + "btn_setting_ldws_auto", on, -1);
    drawPlain(window->findWidget("speed"), root + "btn_setting_ldws_speed", on,
              getButtonsConnItemPos("speed"));
    drawPlain(window->findWidget("beep"), root + "btn_setting_ldws_warning", on,
              getButtonsConnItemPos("beep"));
}

void MenuLdwsCtrl::buttons_getPress(MMSWindow* w, int x, int y) {
    if (busy || !window || w != window) return;
    const bool calibrated = getSysInfoRecord()->ldwsCalibrated == 1;
    for (const char* n : kWidgets) {
        const std::string name = n;
        // Inert while the warning is off: no pressed look, so no release acts on them.
        if (onOffIndex == 0 &&
            (name == "beep" || name == "speed" || name == "auto" || name == "man"))
            continue;
        if (onOffIndex == 1 && !calibrated && name == "man") continue;
        // Widgets outside the touch point are set to not pressed, which also clears a mark left by
        // an earlier press.
        if (MMSWidget* widget = window->findWidget(name)) widget->setPressed(inside(widget, x, y));
    }
    lcdRefresh();
}

// Unchanged values cause no messages and no file write. Otherwise the record is updated first,
// since both messages are built from it.
void MenuLdwsCtrl::setSysInfo() {
    SysInfo* r = getSysInfoRecord();
    const int onOff = getButtonsConnItemPos("on_off"), beep = getButtonsConnItemPos("beep"),
              speed = getButtonsConnItemPos("speed");
    if (onOff == r->ldwsOnOff && beep == r->ldwsBeep && speed == r->ldwsSpeed) return;
    r->ldwsOnOff = onOff;
    r->ldwsBeep = beep;
    r->ldwsSpeed = speed;
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_LDWS_SET_BEEP, r->ldwsBeep);
    // The recorder gets switch and speed as one number: 0 is off, and speed index 2 with the
    // warning on gives 3.
    r->ldwsOnSwitch = r->ldwsOnOff ? r->ldwsSpeed + 1 : 0;
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_LDWS_SET_ENABLE, r->ldwsOnSwitch);
    const SysInfo before = *r;
    showSaveResult(writeSysInfo(SYSINFO_PATH, r), before);
}

void MenuLdwsCtrl::show(bool open) {
    if (open) modeChangeBusy = 1;
    SettingsCtrl::show(open);
    if (open) {
        sawReady = sawDrive = sawParking = 0;
    } else {
        modeChangeBusy = 0;
    }
}

bool MenuLdwsCtrl::unload() {
    clearRecorderEvent();
    bool r = SettingsCtrl::unload();
    if (calibScreen->calibSaved()) tinySaveTimer->start(1);
    return r;
}

void MenuLdwsCtrl::onTinyDefSavingThread() {
    UI_LOG(name.c_str(), "TinySaving ...");
    sysInfoToTinyStorage();
}

// An idle input timer is started and runs the handler 1 ms later. If it is missing or already
// running, the input is discarded, and busy, the pressed widget and the pending action are reset
// so that the screen does not stay locked.
void MenuLdwsCtrl::startTimer() {
    if (inputTimer && !inputTimer->isRunning()) {
        inputTimer->start(1);
        return;
    }
    pressedWidget = nullptr;
    busy = false;
    pendingAction = NONE;
}

void MenuLdwsCtrl::queueAction(int action) {
    if (!waitUntilIdle(busy)) return;
    // busy is claimed before the action is stored, so buttons_getPress ignores touches until the
    // action has run.
    busy = true;
    pendingAction = action;
    startTimer();
}

void MenuLdwsCtrl::prepareCalibration() {
    if (liveCtrl) liveCtrl->clearRecorderEvent();  // this screen takes the notices alone
    if (popupCtrl) popupCtrl->popup_set_ldws(10);
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_UI_SET_DISPLAY_MODE, 2);
    if (recordingActive == 0 && modeCtrl) modeCtrl->postModeEvent(MODE_START);
    // Waits at most 150 x 100 ms, or 15 s, for recording to start; runRecordEvent sets the flag on
    // "ready", "drive" or "parking". The display timer is restarted afterwards so that this wait
    // does not use up its time.
    for (int i = 0; i < 150 && recordingActive != 1; i++) sleepMs(100);
    restartDisplayTimer();
}

void MenuLdwsCtrl::openCalibration(int automatic) {
    setTouchEnable(false);
    prepareCalibration();
    // A recorder stop may have been requested during the wait, in which case the calibration
    // screen stays closed. The mode must be set before show(true), which reads it.
    if (!recorderStopFlag) {
        calibScreen->setCalibMode(automatic);
        calibScreen->show(true);
        if (popupCtrl) popupCtrl->show(false);
    }
    setTouchEnable(true);
}

void MenuLdwsCtrl::leave() {
    if (recordingActive == 1 && popupCtrl) {
        popupCtrl->showloadingWindow(10);
        // The live screen is subscribed before the stop is posted, so that it can receive the
        // recorder's answer. This screen closes only once the loading popup is gone.
        if (liveCtrl) liveCtrl->setRecorderEvent();
        if (modeCtrl) modeCtrl->postModeEvent(MODE_STOP);
        while (popupCtrl->isOpened()) {
        }
    }
    show(false);
}

void MenuLdwsCtrl::runHandleInput() {
    // The exchange takes a queued action exactly once, and it has priority over a pressed widget.
    int action = pendingAction.exchange(NONE);
    if (action == NONE && pressedWidget) {
        const std::string n = pressedWidget.load()->getName();
        for (int i = 0; i < 7; i++)
            if (n == kWidgets[i]) action = i == 5 ? SAVE : i == 6 ? BACK : i;
    }
    const SettingsButton* onOff = row("on_off");
    switch (action) {
        case ON_OFF:
            if (onOff) redraw(*onOff);
            updateButtonImages();
            if (window) window->refresh();
            sleepMs(250);
            break;
        case SPEED:
            updateButtonImages();
            break;
        case AUTO:
            openCalibration(1);
            break;
        case MAN:
            if (getSysInfoRecord()->ldwsCalibrated == 1) openCalibration(0);
            break;
        case SAVE:
            setSysInfo();
            leave();
            break;
        case BACK:
            leave();
            break;
        case REDRAW:
            updateButtonImages();
            break;
        default:
            break;
    }
    finishInput();
}

// Besides updating the shared recording state, this remembers which notices arrived, so
// runTimeOutEvent can pass them on to the live screen. A "stopcfm" forgets them, as they no longer
// describe the recorder.
void MenuLdwsCtrl::runRecordEvent(std::string status, std::string value) {
    if (status == "stopcfm") {
        sawReady = sawDrive = sawParking = 0;
        timeoutStage = 0;
    } else if (status == "ready") {
        recordingActive = 1;
        sawReady = 1;
    } else if (status == "drive" || status == "parking") {
        const bool drive = status == "drive";
        (drive ? sawDrive : sawParking) = 1;
        if (systemMsgQ)
            systemMsgQ->sendQ(MSG_TYPE_SYSTEM,
                              drive ? MSG_UI_SWITCH_NOR_CFM : MSG_UI_SWITCH_PARK_CFM, 0);
        recordingActive = 1;
        recordMode = drive ? 1 : 2;
    }
    UI_LOG(name.c_str(), "RECORDER : %s:%s(%d)", status.c_str(), value.c_str(),
           recordingActive.load());
}

void MenuLdwsCtrl::runTimeOutEvent() {
    if (liveCtrl) liveCtrl->setRecorderEvent();
    clearRecorderEvent();
    if (recordingActive != 0 && systemMsgQ) {
        // The live screen, subscribed again, replays what the recorder told this screen.
        if (sawReady) systemMsgQ->sendQ(MSG_TYPE_UI, MSG_UI_REC_READY, 0);
        if (sawDrive) {
            recordMode = 1;
            systemMsgQ->sendQ(MSG_TYPE_UI, MSG_UI_SWITCH_NOR_CFM, 0);
        }
        // Parking is replayed last: if both modes were seen, recordMode ends at 2 whatever order
        // they arrived in.
        if (sawParking) {
            recordMode = 2;
            systemMsgQ->sendQ(MSG_TYPE_UI, MSG_UI_SWITCH_PARK_CFM, 0);
        }
    }
    show(false);
}
