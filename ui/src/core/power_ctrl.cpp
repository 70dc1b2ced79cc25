/*
 * Decides when the board changes mode or goes down, and carries the power-down through. Each
 * accepted ignition sample from the microcontroller link starts a short timer, whose callback
 * checks temperature, ignition and voltage in that order; the power key, the parking limit and a
 * lost supply are separate triggers. The ways to power-off meet in runShutDownSequence(), which
 * lets one caller through, while a reboot has its own ending. The shared order is to stop the
 * recorder, wait for it, unmount the card and only then signal the microcontroller. The request
 * functions do not return to their callers.
 */
#include "core/power_ctrl.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "audio_play.h"
#include "base/sysinfo.h"
#include "board_contract.h"
#include "core/core_services.h"
#include "core/device_utils.h"
#include "core/micom_link.h"
#include "core/popup_ctrl.h"
#include "core/power_rules.h"
#include "core/reporter_ctrl.h"
#include "core/sys_ctrl.h"
#include "core/sys_pending.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "mms.h"
#include "msg_codes.h"
#include "screens/screen_services.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {

// How long the supply may be reported missing before the power-down starts; one good status frame
// within that time cancels it.
constexpr unsigned int kJackLossMs = 1000;
constexpr unsigned int kSecondRequestMs = 10000;
const char* const kTag = "SysCtrl";

// The policy's own words. Each has one writer: the checks (timer thread) or the link's hooks.
struct PowerState {
    std::atomic<int> lastAccBit{1};
    AccDebounce acc;
    VoltCut volt;
    std::atomic<unsigned int> shutdownPopupStart{0};
    std::atomic<bool> popupStartSet{false};
    std::atomic<int64_t> batteryMs{0};
    std::atomic<bool> finalStarted{false};
    // Set by the supply-loss hook (link thread), applied by the next check (timer thread).
    std::atomic<bool> accRestart{false};
    // Built on first use and kept for the process: a timer callback may still run at exit.
    MMSTimer* powerCheckTimer = new MMSTimer(true);
    MMSTimer* batteryTimer = new MMSTimer(true);
    MMSTimer* jackTimer = new MMSTimer(true);
    PowerState() {
        powerCheckTimer->timeOut.connect([] { onPowerCheckTimer(); });
        batteryTimer->timeOut.connect([] { batteryCutTimeTimeOut(); });
        jackTimer->timeOut.connect([] { jackTimeOut(); });
    }
};

PowerState& st() {
    static PowerState* s = new PowerState;
    return *s;
}

unsigned int elapsedMs(unsigned int since) {
    return getMDiff(since, uiEnv().ms_stamp());
}

void markPopupStart() {
    // The time is stored before the flag, so a thread that sees the flag set also finds a valid
    // time.
    st().shutdownPopupStart = uiEnv().ms_stamp();
    st().popupStartSet = true;
}

// Only the tool goes through uiPath(); the arguments are appended to the shell command as they
// are.
void runBoard(const std::string& tool, const std::string& args) {
    uiEnv().run_shell(uiPath(tool) + (args.empty() ? "" : " " + args));
}

// No recorder or mode events reach the screens that would start a mode change under the
// power-down.
void unsubscribeForPowerDown() {
    auto off = [](BaseCtrl* c) {
        if (c) c->clearRecorderEvent()->clearModeEvent();
    };
    off(liveCtrl);
    off(menuLdwsCtrl);
    off(BaseCtrl::findController("CalibLdwsCtrl"));
    off(sysCtrl);
}

void sendAlphaOff() {
    if (systemMsgQ) systemMsgQ->sendAlpha(0, alphaCache);
}

void closePopup() {
    if (popupCtrl && popupCtrl->isShown()) popupCtrl->show(false);
}

void stopReporter() {
    if (reporterCtrl) reporterCtrl->ReporterClose();
}

void showShutdownPopup(int seconds) {
    setBacklight(true);
    // The layer holds one popup at a time, so an open one is closed first, or the shutdown popup
    // could wait for it and then be refused.
    closePopup();
    if (popupCtrl) popupCtrl->popup_shutdown(seconds);
}

void rearChecksOff() {
    if (!sysCtrl) return;
    sysCtrl->setRearCameraPluginCheck(0);
    sysCtrl->setRearCameraPlugOutCheck(0);
}

// A second power-down request lets the first one lead for a while, then goes on with its
// own sequence: whichever reaches its final loop first ends the board's life.
void claimPowerDown() {
    // exchange() returns the earlier value: the first request gets 0 and goes on at once, a later
    // one gets 1 and sleeps 10 s. Setting the flag also makes the link stop feeding the ignition
    // debounce.
    if (sysCtrl && sysCtrl->powerDownStarted.exchange(1)) uiEnv().sleep_ms(kSecondRequestMs);
}

void sendPowerOffAll() {
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_POWER_OFF_ALL_INSTANTLY, 0);
}

// After 201 the recorder closes its files itself, an open event file last: the card is
// synced and unmounted only once it has gone, or after its own flush limit and a margin.
void waitRecorderAfterPowerOff() {
    // A time-out is only logged. The shutdown goes on, so a hung recorder cannot keep the board
    // powered for ever.
    if (!waitRecorderClosed(RECORDER_CLOSE_WAIT_MS))
        UI_LOG(kTag, "dravix still runs %u ms after 201", RECORDER_CLOSE_WAIT_MS);
}

void syncAndUnmount() {
    // Buffered data is written out before the unmount, so it reaches the card even if the unmount
    // is refused because a file is still open.
    runBoard("/bin/sync", "");
    runBoard("/bin/umount", "/mnt/SD0");  // the board's name of the mount point
    runBoard("/sbin/hwclock", "-wu");
    UI_LOG(kTag, "Set System Time To H/W Time");
}

void waitPromptEnd() {
    // Gives a prompt about one second at most, in 1 ms steps, so a stuck player cannot block the
    // shutdown.
    for (int i = 0; i < 1000 && audioPlayCtrl && audioPlayCtrl->isPlaying(); i++)
        uiEnv().sleep_ms(1);
}

// Keeps the shutdown popup readable before the backlight goes: with a 3000 ms minimum and a popup
// marked 1200 ms ago it sleeps 1800 ms. Without a marked popup it returns at once.
void sleepUntilPopupShown() {
    const unsigned int min = sysCtrl ? sysCtrl->shutdownPopupMinMs : 3000;
    if (!st().popupStartSet) return;
    unsigned int spent = elapsedMs(st().shutdownPopupStart);
    if (spent < min) uiEnv().sleep_ms(min - spent);
}

}  // namespace

namespace {
// Waits up to 200 x 10 ms, about 2 s, for the link thread to publish its object and open the port.
// After that it returns whatever is there, which may be null or a link that is not open yet, so
// callers test the pointer.
MicomLink* openLink() {
    for (int i = 0; i < 200; i++) {
        MicomLink* link = micomLink;
        if (link && link->fd() > 0) return link;
        uiEnv().sleep_ms(10);
    }
    UI_LOG(kTag, "microcontroller link not open");
    return micomLink;
}
}  // namespace

void serial_m3reset() {
    if (MicomLink* link = openLink()) link->sendReset();
}

void serial_m3poweroff() {
    if (MicomLink* link = openLink()) link->sendPowerOff();
}

// True as soon as no recorder is registered, also when none was running at the start; false when
// the bound runs out first.
bool waitRecorderClosed(unsigned int boundMs) {
    const unsigned int start = uiEnv().ms_stamp();
    while (recorderPid != 0) {
        if (elapsedMs(start) >= boundMs) return false;
        uiEnv().sleep_ms(10);
    }
    return true;
}

void resetPowerPolicy() {
    PowerState& s = st();
    s.powerCheckTimer->stop();
    s.batteryTimer->stop();
    s.jackTimer->stop();
    s.lastAccBit = 1;
    s.acc = AccDebounce{};
    s.volt = VoltCut{};
    s.batteryMs = 0;
    // Clearing the flag is enough, since the old start time is not read while it is false.
    s.popupStartSet = false;
    s.finalStarted = false;
    s.accRestart = false;
}

// --- the link's hooks --------------------------------------------------------------------
void powerCheckSample(bool accOn) {
    PowerState& s = st();
    // A sample that arrives while a check is still due is dropped; the next status frame brings
    // another. The timer moves the checks, which may block for long, off the link thread so that
    // it can go on reading.
    if (s.powerCheckTimer->isRunning()) return;
    s.lastAccBit = accOn ? 1 : 0;
    s.powerCheckTimer->start(1);
}

void m3JackCallback(bool present) {
    PowerState& s = st();
    if (present) {
        if (jackTimerRunning == 1) {
            UI_LOG(kTag, "JACK: TIMER STOP");
            s.jackTimer->stop();
        }
        jackTimerRunning = 0;
        return;
    }
    s.accRestart = true;
    // This runs for each status frame, so repeated reports of a missing supply must not restart
    // the count, or the 1000 ms would never run out.
    if (jackTimerRunning == 0) {
        UI_LOG(kTag, "JACK: TIMER START");
        s.jackTimer->stop();
        s.jackTimer->start(kJackLossMs);
    }
    jackTimerRunning = 1;
}

void m3PowerKeyCallback() {
    UI_LOG(kTag, "m3PowerKeyCallback");
    loggerWrite("POWER", "KEY-POWER");
    requestShutDown();
}

// --- the checks ----------------------------------------------------------------------------
void onPowerCheckTimer() {
    // Comes first because an over-temperature shutdown does not return, and the ignition and
    // voltage checks are then skipped.
    if (!debugSwitches.highTempNoCheck) checkTemperature();
    const int acc = st().lastAccBit;
    checkAccChange(debugSwitches.debugChangeMode ? int(debugAcc) : acc);
    checkVoltageCut(acc);
    if (loggerCtrl) loggerCtrl->setPowerInfo(shownVoltage, boardTemperature);
}

void checkAccChange(int acc) {
    SysInfo* rec = getSysInfoRecord();
    PowerState& s = st();
    // At level 4 the ignition counts as on whatever the line says, so no change to parking mode
    // starts from here.
    if (rec->voltage == 4) {
        accState = 1;
        return;
    }
    // exchange() takes the request once. If the link sets it again during this check, it stays for
    // the next one.
    if (s.accRestart.exchange(false)) s.acc.count = 0;
    // While a change is still being carried out the count is held at zero, so samples taken in
    // that time do not help to trigger the next change.
    if (accChangePending == 1 || modeChangeBusy == 1) {
        s.acc.count = 0;
        return;
    }
    const int needed = accSamplesNeeded(debugSwitches.temperature, debugSwitches.tempCheckTimeSet);
    if (!s.acc.sample(acc != 0, accState != 0, uiEnv().ms_stamp(), needed)) return;
    // Raised before the event is posted, so the checks that follow leave the ignition alone until
    // the mode change has been dealt with.
    accChangePending = 1;
    setSpeakerVolume(rec->speaker);
    accState = acc ? 1 : 0;
    if (acc) {
        accHigh = 1;
        if (modeCtrl) modeCtrl->postModeEvent(MODE_ACCHI);
        stopBatteryTimer();
    } else {
        accHigh = 0;
        if (modeCtrl) modeCtrl->postModeEvent(MODE_ACCLO);
        chkBatteryTimerStart();
    }
}

void checkVoltageCut(int acc) {
    if (debugSwitches.debugChangeMode) return;
    const int needed = voltChecksNeeded(debugSwitches.temperature, debugSwitches.tempCheckTimeSet);
    const double shown = shownVoltage;
    // Updated before the early returns below, so the 12/24 V choice stays current while driving
    // and while a live start is pending.
    is24Volt = is24VoltSystem(shown) ? 1 : 0;
    if (liveStartPending) return;
    const int level = getSysInfoRecord()->voltage;
    PowerState& s = st();
    // Only a parked car is watched, except at level 4.
    if (level != 4 && acc == 1) {
        // Low readings from an earlier parking period must not add to those of the next one.
        s.volt.count = 0;
        return;
    }
    if (s.volt.check(shown, voltCutThreshold(is24Volt, level), needed)) {
        loggerWrite("POWER", "VOLT-OFF\n");
        requestShutDown();
    }
}

void checkTemperature() {
    if (!sysCtrl || !sysCtrl->tempPolicyEnabled) return;
    SysInfo* rec = getSysInfoRecord();
    switch (temperatureStep(boardTemperature, lcdOffTemperature(rec->lcd_temperature),
                            powerOffTemperature(rec->sys_temperature), lcdHeatOff == 1,
                            recordingActive == 1)) {
        case TempStep::None:
            return;
        case TempStep::LcdOn:
            // This word is the memory between checks: it is passed back into temperatureStep(), so
            // the display is switched on a change and not on every sample.
            lcdHeatOff = 0;
            if (liveCtrl) liveCtrl->setTempLcdOff(false);
            return;
        case TempStep::LcdOff:
            lcdHeatOff = 1;
            if (liveCtrl) liveCtrl->setTempLcdOff(true);
            loggerWrite("TEMP", "LCD OFF");
            return;
        case TempStep::PowerOff:
            BaseCtrl::queueThemeSound("sound/012.pcm");
            if (popupCtrl) {
                popupCtrl->popup_protect_shutdown(3);  // returns once it has closed
                popupCtrl->show(false);
            }
            // Must come before requestShutDown(), which does not return. It uses the link as it
            // stands, without the wait in openLink().
            if (MicomLink* link = micomLink) link->sendTempPowerOff();
            loggerWrite("POWER", "TEMP-POWEROFF");
            requestShutDown();
    }
}

// --- the parking limit and the supply-loss timer --------------------------------------------
void chkBatteryTimerStart() {
    PowerState& s = st();
    const int64_t limit = parkingLimitMs(getSysInfoRecord()->time);
    // A limit of 0 means parking without a time limit, so a timer left from an earlier setting is
    // stopped too.
    if (limit == 0) {
        stopBatteryTimer();
        return;
    }
    UI_LOG(kTag, "PARKING TIMER RUN: %d", int(limit));
    s.batteryTimer->stop();
    s.batteryTimer->start(static_cast<unsigned int>(limit));
    s.batteryMs = limit;
}

void stopBatteryTimer() {
    st().batteryTimer->stop();
    st().batteryMs = 0;
}

// Gives the full limit the timer was started with, not the time left, and 0 when it is not
// running.
int64_t batteryTimerMs() {
    return st().batteryTimer->isRunning() ? st().batteryMs.load() : 0;
}

void batteryCutTimeTimeOut() {
    UI_LOG(kTag, "Parking TimeOut");
    loggerWrite("POWER", "BATT-TIMEOUT\n");
    requestShutDown();
}

// Does not call claimPowerDown(), so it never sits out the 10 s behind an earlier request. LED,
// GPS and motion sensor are switched off before the wait for the recorder.
void jackTimeOut() {
    markPopupStart();
    UI_LOG(kTag, "jackTimeOut: Run Power Down Sequence");
    unsubscribeForPowerDown();
    stopReporter();
    echoToNode("0", zr::board_contract::kLedMode);
    echoToNode("0", zr::board_contract::kGpsEnable);
    echoToNode("0", std::string(zr::board_contract::kGsensorDir) + "/enable");
    sendAlphaOff();
    recorderStopFlag = 1;
    sendPowerOffAll();
    showShutdownPopup(10);
    loggerWrite("POWER", "JACK-TIMEOUT\n");
    waitRecorderAfterPowerOff();
    runShutDownSequence();
}

// --- power-downs ---------------------------------------------------------------------------
void requestShutDown() {
    claimPowerDown();
    unsubscribeForPowerDown();
    UI_LOG(kTag, "requestShutDown");
    loggerWrite("POWER", "PREREQ-SHUTDOWN\n");
    sendAlphaOff();
    closePopup();
    stopReporter();
    rearChecksOff();
    setBacklight(true);
    if (popupCtrl) popupCtrl->popup_shutdown(120);
    // Marked after the popup call, which may itself wait for a busy layer, so the minimum display
    // time does not start too early.
    markPopupStart();
    if (audioPlayCtrl) audioPlayCtrl->stop();
    // With no recorder running there is nobody to close files, and the final sequence starts
    // directly.
    if (recorderPid != 0) {
        sendPowerOffAll();
        waitRecorderAfterPowerOff();
    }
    runShutDownSequence();
}

void requestDirectReboot() {
    echoToNode("1", zr::board_contract::kMicomWatchdog);
    // Ends the status poll. The link object outlives its loop, so the reset frames below can still
    // be sent from this thread.
    if (sysCtrl) sysCtrl->threadQuit = 1;
    claimPowerDown();
    stopReporter();
    UI_LOG(kTag, "requestDirectReboot");
    loggerWrite("POWER", "DIRECT-RBOOT\n");
    if (recorderPid != 0) {
        // The recorder's close must not start the power-off sequence.
        if (sysCtrl) sysCtrl->shutdownEvent = 0;
        sendPowerOffAll();
    }
    rearChecksOff();
    // The logger writes to the card, so it is told to stop before the unmount.
    if (loggerCtrl) loggerCtrl->quit();
    showShutdownPopup(120);
    markPopupStart();
    sleepUntilPopupShown();
    setBacklight(false);
    waitRecorderAfterPowerOff();
    syncAndUnmount();
    // The reset frame mutes the speaker, so a prompt still playing has to finish first.
    waitPromptEnd();
    // Tries both ways in each round, the microcontroller's reset and then the system's reboot
    // command, and repeats after 5 s if the board is still running.
    for (;;) {
        serial_m3reset();
        uiEnv().sleep_ms(50);
        runBoard("/sbin/reboot", "");
        uiEnv().sleep_ms(5000);
    }
}

void runShutDownSequence() {
    // Two paths may end here (the recorder's close and the request that sent 201): the first
    // one runs the sequence, the other waits for the power to go.
    if (st().finalStarted.exchange(true))
        for (;;) pause();
    setSpeakerVolume(0);
    UI_LOG(kTag, "Post System Shutdown");
    loggerWrite("POWER", "POSTREQ-SHUTDOWN\n");
    // Comes after the last log line of the sequence and before the card is unmounted.
    if (loggerCtrl) loggerCtrl->quit();
    frontCameraPowerDown(0);
    BaseCtrl::setRearCameraEnable(0);
    sleepUntilPopupShown();
    UI_LOG(kTag, "Get Die Dravix Application");
    setBacklight(false);
    // The recorder's close notice comes before its process has gone.
    waitRecorderAfterPowerOff();
    syncAndUnmount();
    runBoard("/bin/df", "");
    waitPromptEnd();
    // No answer to the frame is checked; it is repeated about once a second until the supply goes.
    for (;;) {
        UI_LOG(kTag, "Send M3 Power Off");
        serial_m3poweroff();
        uiEnv().sleep_ms(1000);
    }
}
