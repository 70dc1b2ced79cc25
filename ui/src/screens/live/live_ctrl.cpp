// Stand-in until the live screen is built: it answers the recorder's mode notices so the
// recorder never stays suspended.
#include "screens/live/live_ctrl.h"

#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "ui_log.h"

LiveCtrl* liveCtrl = nullptr;

namespace {
const char* const kPending = "(screen not built yet)";
}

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
    // change (the mode controller finishes a two-step driving restart).
    if (status == "drive" || status == "parking") {
        const bool drive = status == "drive";
        recordMode = drive ? 1 : 2;
        liveStartPending = 0;
        if (systemMsgQ)
            systemMsgQ->sendQ(MSG_TYPE_SYSTEM,
                              drive ? MSG_UI_SWITCH_NOR_CFM : MSG_UI_SWITCH_PARK_CFM, 0);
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
