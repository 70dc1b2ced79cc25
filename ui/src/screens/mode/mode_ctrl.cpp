/*
 * Works through mode events one at a time on the record queue's thread and turns them into
 * commands for the recorder. postModeEvent only queues a code; the worker calls onQueuingCallback,
 * which waits for the player, turns the touch panel off and runs the event's handler. A handler
 * marks the confirmation it expects, sends its commands and stays in waitRecorder until
 * runRecordEvent clears the mark or the time limit passes. waitingRecorder is the state these two
 * sides share.
 */
#include "screens/mode/mode_ctrl.h"
#include "board_contract.h"

#include "base/sysinfo.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/sys_pending.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "screens/mode/screen_waits.h"
#include "ui_env.h"
#include "ui_log.h"

ModeCtrl* modeCtrl = nullptr;

namespace {

const char* modeName(int event) {
    switch (event) {
        case MODE_STOP:
            return "MODE_STOP:  ";
        case MODE_START:
            return "MODE_START: ";
        case MODE_RCAMIN:
            return "MODE_RCAMIN:";
        case MODE_RCAMOUT:
            return "MODE_RCAMOUT";
        case MODE_ACCHI:
            return "MODE_ACCHI: ";
        case MODE_ACCLO:
            return "MODE_ACCLO: ";
        case MODE_ACCNOTEQUAL:
            return "MODE_ACCNOTEQUAL:";
    }
    return nullptr;
}

void catRearEnable() {
    uiEnv().run_shell(uiPath("/bin/cat") + " " + uiPath(zr::board_contract::kRearCameraEnable));
}

void applyRearBrightness() {
    const SysInfo* s = getSysInfoRecord();
    rearCameraApplyBrightness(s->r_bright, s->r_shade, s->r_sharp);
}

}  // namespace

ModeCtrl::ModeCtrl() : ScreenCtrl("ModeCtrl", "") {
    modeCtrl = this;
    clearModeEvent();
    clearInputEvent();
    recordQueue = std::make_unique<QueueingRecordThread>(3600);
    // Connected before the start, so no code can be emitted while nobody listens.
    recordQueue->signal.connect(sigc::mem_fun(*this, &ModeCtrl::onQueuingCallback));
    recordQueue->start();
    setRecorderEvent();
}

ModeCtrl::~ModeCtrl() {
    // The worker's callback uses this object's members, so it must have ended before they go. This
    // waits for a handler that is still running.
    recordQueue->stop();
    // Leaves the pointer alone when another controller has published itself since.
    if (modeCtrl == this) modeCtrl = nullptr;
}

void ModeCtrl::postModeEvent(int code) {
    recordQueue->pushEvent(code);
}

void ModeCtrl::runRecordEvent(std::string status, std::string) {
    // A confirmation ends only the wait it answers: a stop's that comes after its wait gave
    // up must not pass for the confirmation of the command sent next.
    if (status == "stopcfm") {
        uint8_t stop = AWAIT_STOP;
        // The exchange happens only if a stop is awaited. With AWAIT_START set, a late "stopcfm"
        // changes nothing and the start's wait goes on.
        waitingRecorder.compare_exchange_strong(stop, AWAIT_NONE);
    } else if (status == "startcfm" || status == "drive" || status == "parking") {
        uint8_t start = AWAIT_START;
        waitingRecorder.compare_exchange_strong(start, AWAIT_NONE);
    } else if (status == "rrestartcfm") {
        // The recorder stopped for its two-camera restart: the rear camera is powered again,
        // its image settings go back and the driving start finishes the switch.
        catRearEnable();
        applyRearBrightness();
        // The wait begun in toDriving is still marked here; the status that follows this start
        // ends it.
        send(MSG_UI_DRIVING_START, 0);
    }
}

void ModeCtrl::send(int code, int value) {
    // Each command in the log: a scenario's commands can be laid beside the UI peer's.
    UI_LOG(name.c_str(), "send %d %d", code, value);
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, code, value);
}

void ModeCtrl::expect(int code) {
    // Everything but a stop counts as a start, so the code given here need not be the one sent.
    // toDriving marks a mode switch even where it sends MSG_UI_DRIVING_STOP.
    waitingRecorder = code == MSG_UI_REC_STOP ? AWAIT_STOP : AWAIT_START;
}

void ModeCtrl::request(int code, int value) {
    // Marked before sending: an answer that came before the mark would be missed, and the wait
    // would run to its limit.
    expect(code);
    send(code, value);
}

// Looks every 250 ms. After the limit it clears the mark itself, so the next wait does not sit
// through the same lost confirmation again.
void ModeCtrl::waitRecorder() {
    // Bounded: a lost confirmation would hold every later mode change and the touch panel.
    if (!boundedWait(
            name.c_str(), "waitRecorder", 250, [this] { return waitingRecorder == AWAIT_NONE; },
            kRecorderWaitLimitMs))
        waitingRecorder = AWAIT_NONE;
}

void ModeCtrl::onQueuingCallback(int event) {
    waitRecorder();
    stopDisplayTimer();
    setTouchEnable(false);
    UI_LOG(name.c_str(), "========> START");
    // From here until it is set back to 0, isModeEventPending reports true.
    currentMode = event;
    if (const char* n = modeName(event)) UI_LOG(name.c_str(), "%s", n);
    // The result is not used: if the player has not ended by the limit, the event is handled all
    // the same.
    boundedWait(name.c_str(), "Waiting Player Ending..", 1000, [this] {
        if (playerActive == 0) return true;
        UI_LOG(name.c_str(), "Waiting Player Ending..");
        return false;
    });
    // Screens are closed only when the live screen is not already visible, and never for MODE_STOP
    // or MODE_START.
    const bool closing =
        liveVisible == 0 && (event == MODE_RCAMIN || event == MODE_RCAMOUT || event == MODE_ACCHI ||
                             event == MODE_ACCLO || event == MODE_ACCNOTEQUAL);
    switch (event) {
        case MODE_STOP:
            stopRecording();
            break;
        case MODE_START:
            startRecording();
            break;
        case MODE_RCAMIN:
            onRearCameraIn(closing);
            break;
        case MODE_RCAMOUT:
            onRearCameraOut(closing);
            break;
        case MODE_ACCHI:
            toDriving();
            break;
        case MODE_ACCLO:
            toParking(closing);
            break;
        case MODE_ACCNOTEQUAL:
            onAccNotEqual();
            break;
    }
    // Cleared only after the handler, because startRecording reads it to decide whether and how to
    // restart.
    cameraSettingChanged = 0;
    currentMode = 0;
    setTouchEnable(true);
    restartDisplayTimer();
    accChangePending = 0;
    hubReturnPending = 0;
    UI_LOG(name.c_str(), "========> END");
}

void ModeCtrl::closeScreens() {
    timeoutStage = 1;
    stopDisplayTimer();
    auto* ev = new MMSEvent("KERUINPUTEVENT.MODE");  // the event queue owns it
    ev->setData("MODE", "CHANGE");
    ev->send();
    // The worker goes on once the live screen is visible, or when the wait reaches its limit.
    boundedWait(name.c_str(), "waitLiveVisible", 10, [] { return liveVisible != 0; });
    timeoutStage = 1;
}

void ModeCtrl::stopRecording() {
    if (!recordingActive) return;
    expect(MSG_UI_REC_STOP);
    send(MSG_UI_SET_COLORKEY, 1);
    if (systemMsgQ) systemMsgQ->sendAlpha(0, alphaCache);
    send(MSG_UI_REC_STOP, 0);
    waitRecorder();
}

void ModeCtrl::startRecording() {
    // A running recorder is restarted only for a changed camera setting, with value 1. A stopped
    // one is restarted with 0 if nothing changed.
    if (recordingActive == 1 && cameraSettingChanged == 0) return;
    request(MSG_UI_REC_RESTART, cameraSettingChanged ? 1 : 0);
    waitRecorder();
}

void ModeCtrl::toDriving() {
    // All three must match. If the mode is driving but recording has stopped, the recorder still
    // has to be restarted.
    if (recordMode == 1 && accState == 1 && recordingActive == 1) return;
    loggerWrite("MODE", "ENTER DRIVE");
    expect(MSG_UI_SWITCH_RECMODE);
    if (recordingActive == 1 && getSysInfoRecord()->park_r_rec) {
        send(MSG_UI_SWITCH_RECMODE, 1);
    } else if (recordingActive == 1) {
        // The rear camera was off in parking: power it, let it start, then the recorder stops
        // for a two-camera restart (its "rrestartcfm" is answered with the driving start).
        setRearCameraEnable(1);
        uiEnv().sleep_ms(2000);
        if (systemMsgQ) systemMsgQ->sendAlpha(0, alphaCache);
        send(MSG_UI_DRIVING_STOP, 0);
    } else {
        send(MSG_UI_REC_RESTART_ACC_ON, 1);
    }
    waitRecorder();
}

void ModeCtrl::rearCameraOffForParking() {
    setRearCameraEnable(0);
    applyRearBrightness();
}

void ModeCtrl::toParking(bool closing) {
    if (recordMode == 2 && accState == 0 && recordingActive == 1) return;
    loggerWrite("MODE", "ENTER PARK");
    UI_LOG(name.c_str(), "MODE : ENTER PARK");
    closePopupAndWait(name.c_str());
    if (systemMsgQ) systemMsgQ->sendAlpha(0, alphaCache);
    if (popupCtrl) popupCtrl->popup_parking_mode(10);
    if (closing) closeScreens();
    expect(MSG_UI_SWITCH_RECMODE);
    // Both parts are needed. With park_r_rec 0 but rearLedActive not 1, the ordinary switch or
    // restart is sent and the rear camera's power is left as it is.
    const bool frontOnly = getSysInfoRecord()->park_r_rec == 0 && rearLedActive == 1;
    if (recordingActive == 1) {
        if (frontOnly) {
            UI_LOG(name.c_str(), "Parking Mode Front Only...");
            send(MSG_UI_SET_DISPLAY_MODE, 2);
            uiEnv().sleep_ms(150);
            setRearCameraPluginCheck(0);
            setRearCameraPlugOutCheck(0);
            rearCameraOffForParking();
            // The value is 1 when the recorder is running and 0 in the branch below, where it is
            // not.
            send(MSG_UI_PARKING_START, 1);
        } else {
            UI_LOG(name.c_str(), "Parking Mode Change ...");
            send(MSG_UI_SWITCH_RECMODE, 0);
        }
    } else if (frontOnly) {
        rearCameraOffForParking();
        send(MSG_UI_PARKING_START, 0);
    } else {
        send(MSG_UI_REC_RESTART_ACC_OFF, 1);
    }
    waitRecorder();
}

void ModeCtrl::onAccNotEqual() {
    // With the ignition on there is nothing to do here; this handler only moves the recorder to
    // parking.
    if (accState) return;
    loggerWrite("MODE", "ENTER PARK");
    expect(MSG_UI_SWITCH_RECMODE);
    if (getSysInfoRecord()->park_r_rec == 0 && isRearCameraDetected()) {
        send(MSG_UI_SET_DISPLAY_MODE, 2);
        if (systemMsgQ) systemMsgQ->sendAlpha(0, alphaCache);
        setRearCameraPluginCheck(0);
        setRearCameraPlugOutCheck(0);
        rearCameraOffForParking();
        send(MSG_UI_REC_RESTART_NORMAL, 0);
    } else {
        send(MSG_UI_SWITCH_RECMODE, 0);
    }
    waitRecorder();
}

void ModeCtrl::onRearCameraOut(bool closing) {
    stopDisplayTimer();
    closePopupAndWait(name.c_str());
    if (popupCtrl) popupCtrl->popup_rcam_out(20);
    setRearCameraPluginCheck(0);
    setRearCameraPlugOutCheck(0);
    if (closing) closeScreens();
    rearCameraSignal.emit(false);
    if (recordingActive) {
        // The stop is waited for by itself, so the node is written and the restart sent only after
        // "stopcfm" or the time limit.
        request(MSG_UI_REC_STOP, 0);
        waitRecorder();
    }
    echoToNode("0", zr::board_contract::kRearCameraAlive);
    request(MSG_UI_REC_RESTART, 1);
    waitRecorder();
}

void ModeCtrl::onRearCameraIn(bool closing) {
    stopDisplayTimer();
    closePopupAndWait(name.c_str());
    setRearCameraPluginCheck(0);
    setRearCameraPlugOutCheck(0);
    if (popupCtrl) popupCtrl->popup_rcam_in(20);
    if (closing) closeScreens();
    rearCameraSignal.emit(true);
    if (recordingActive) {
        request(MSG_UI_REC_STOP, 0);
        waitRecorder();
    }
    catRearEnable();
    const SysInfo* s = getSysInfoRecord();
    // The image settings go back before the restart, so that recording begins with them.
    rearCamerasetBrightness(s->r_bright, s->r_shade, s->r_sharp);
    request(MSG_UI_REC_RESTART, 1);
    waitRecorder();
}
