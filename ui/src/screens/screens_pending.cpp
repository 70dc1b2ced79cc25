// Stand-ins for the screens the core calls, until each screen is built. They log the call
// and change nothing.
#include "screens/screen_services.h"

#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "ui_log.h"

LiveCtrl* liveCtrl = nullptr;
ModeCtrl* modeCtrl = nullptr;
BaseCtrl* browserInstance = nullptr;
MenuLdwsCtrl* menuLdwsCtrl = nullptr;

namespace {
const char* const kPending = "(screen not built yet)";
}

// --- live view ---------------------------------------------------------------------------
LiveCtrl::LiveCtrl() : ScreenCtrl("LiveCtrl", "live.xml", RECORDER_NOTICES, false) {
    liveCtrl = this;
    // The stand-in takes the recorder's notices from the start: without its answers the
    // recorder would stay suspended after every mode switch.
    setRecorderEvent();
}
void LiveCtrl::connectModeSignal() {
    UI_LOG(name.c_str(), "connectModeSignal %s", kPending);
}
void LiveCtrl::runRecordEvent(std::string status, std::string value) {
    // The recorder's mode notices are answered with the same code, which ends its mode
    // change; a two-step driving restart is finished with the driving start.
    if (status == "drive" || status == "parking") {
        const bool drive = status == "drive";
        recordMode = drive ? 1 : 2;
        liveStartPending = 0;
        if (systemMsgQ)
            systemMsgQ->sendQ(MSG_TYPE_SYSTEM,
                              drive ? MSG_UI_SWITCH_NOR_CFM : MSG_UI_SWITCH_PARK_CFM, 0);
    } else if (status == "rrestartcfm") {
        if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_UI_DRIVING_START, 0);
    } else if (status == "ready") {
        recordingActive = 1;
        // The live view without its background: the GUI's key colour shows the video.
        if (systemMsgQ) {
            systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_UI_SET_COLORKEY, 0);
            systemMsgQ->sendAlpha(1, alphaCache);
        }
    } else if (status == "stopcfm") {
        recordingActive = 0;
    } else {
        UI_LOG(name.c_str(), "%s %s %s", status.c_str(), value.c_str(), kPending);
    }
}
void LiveCtrl::runTimeOutEvent() {
    UI_LOG(name.c_str(), "runTimeOutEvent %s", kPending);
}
void LiveCtrl::show(bool open) {
    UI_LOG(name.c_str(), "show %d %s", open, kPending);
}
void LiveCtrl::setTempLcdOff(bool off) {
    UI_LOG(name.c_str(), "setTempLcdOff %d %s", off, kPending);
}
void LiveCtrl::applyNaviDetect() {
    UI_LOG(name.c_str(), "applyNaviDetect %s", kPending);
}
bool LiveCtrl::init() {
    return false;
}
void LiveCtrl::runHandleInput() {
    finishInput();
}

// --- mode controller ---------------------------------------------------------------------
ModeCtrl::ModeCtrl() : ScreenCtrl("ModeCtrl", "") {
    modeCtrl = this;
}
void ModeCtrl::postModeEvent(int code) {
    UI_LOG(name.c_str(), "postModeEvent 0x%x %s", code, kPending);
}
void ModeCtrl::runTimeOutEvent() {
    UI_LOG(name.c_str(), "runTimeOutEvent %s", kPending);
}

// --- lane-departure settings -------------------------------------------------------------
MenuLdwsCtrl::MenuLdwsCtrl() : ScreenCtrl("MenuLdwsCtrl", "menu_ldws.xml") {
    menuLdwsCtrl = this;
}
BaseCtrl* MenuLdwsCtrl::getCalibCtrl() {
    return nullptr;
}
void MenuLdwsCtrl::runTimeOutEvent() {
    UI_LOG(name.c_str(), "runTimeOutEvent %s", kPending);
}
bool MenuLdwsCtrl::init() {
    return false;
}

// --- camera sensor tuning ----------------------------------------------------------------
void tunning_hm1375() {
    UI_LOG("Tuning", "tunning_hm1375 %s", kPending);
}
void tunning_hm0435() {
    UI_LOG("Tuning", "tunning_hm0435 %s", kPending);
}
void set_hm1375(int sharp, int shade, int bright) {
    UI_LOG("Tuning", "set_hm1375 %d %d %d %s", sharp, shade, bright, kPending);
}
