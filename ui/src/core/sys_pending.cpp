// Log-only stubs of later work, and adapters onto the core's services (see sys_pending.h).
// No stub fakes a result a caller relies on.
#include "core/sys_pending.h"

#include <unistd.h>

#include <atomic>

#include "base/base_ctrl.h"
#include "core/core_services.h"
#include "core/debug_switches.h"
#include "core/popup_ctrl.h"
#include "core/rcam_link.h"
#include "core/sys_ctrl.h"
#include "core/ui_state.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {
// Ends the log lines of the stubs, so a reader of the log can tell a request that arrived from one
// that was carried out.
const char* const kLater = "(not built yet)";
}

// Logged on change only: the link reports every second.
void m3JackCallback(bool present) {
    // The static keeps the last value between calls, and exchange reads and replaces it in one
    // step, so two threads reporting the same change log it once. The start value -1 equals
    // neither 0 nor 1, so the first report is logged whichever way it goes.
    static std::atomic<int> last{-1};
    if (last.exchange(present) != present) UI_LOG("SysCtrl", "supply %d %s", present, kLater);
}

void m3PowerKeyCallback() {
    UI_LOG("SysCtrl", "power key %s", kLater);
}

void powerCheckSample(bool accOn) {
    static std::atomic<int> last{-1};
    if (last.exchange(accOn) != accOn) UI_LOG("SysCtrl", "ignition %d %s", accOn, kLater);
}

void requestDirectReboot() {
    UI_LOG("SysCtrl", "requestDirectReboot");
    if (sysCtrl) sysCtrl->shutdownEvent = 0;
    uiEnv().run_shell(uiPath("/sbin/reboot"));
    // pause returns after a handled signal, so the loop is needed to keep control from going back
    // to the caller.
    for (;;) pause();  // the board resets under us
}

void requestShutDown() {
    UI_LOG("SysCtrl", "requestShutDown %s", kLater);
}

void powerOffAfterRecorderClose() {
    UI_LOG("SysCtrl", "power-off after the recorder's close %s", kLater);
}

void chkBatteryTimerStart() {
    UI_LOG("SysCtrl", "battery timer start %s", kLater);
}

void stopBatteryTimer() {
    UI_LOG("SysCtrl", "battery timer stop %s", kLater);
}

void checkMemoryCardBootSys() {
    UI_LOG("SysCtrl", "card check at boot %s", kLater);
}

// debugIntegrate is copied only when the loader reports success; after a failed load it keeps the
// value it had.
void loadDebugConfig() {
    // The switches the screens read; the power rules' own words come with those rules.
    if (loadDebugConfigFile(uiPath(DEBUG_XML_PATH), debugConfig, nullptr))
        debugIntegrate = debugConfig.debugIntegrate;
}

// --- adapters onto the core's services ----------------------------------------------------
void loggerStart() {
    // A second call leaves the running logger alone. The first returns only once isLogging() is
    // true, so a loggerWrite that follows it finds a logger that is ready.
    if (loggerCtrl) return;
    loggerCtrl = new LoggerCtrl();
    loggerCtrl->start();
    while (!loggerCtrl->isLogging()) uiEnv().sleep_ms(1);
}
void loggerWrite(const char* tag, const char* text) {
    // Passing the text through "%s" keeps a percent sign in it from being read as a format
    // directive. Lines written before loggerStart are dropped.
    if (loggerCtrl) loggerCtrl->writeLog(tag, "%s", text);
}
void audioPlayerStart() {
    if (audioPlayCtrl) return;
    audioPlayCtrl = new AudioPlayCtrl();
    audioPlayCtrl->start();
}
void audioPlayerSetVolume(int index) {
    // A volume set before audioPlayerStart is dropped, not kept for later.
    if (audioPlayCtrl) audioPlayCtrl->setVolume(index);
}
// The file name only selects a popup method by exact match and is not opened here; an unknown name
// is logged and shows nothing.
void popupShowMessage(const std::string& file, int seconds) {
    if (!popupCtrl) return;
    if (file == "popup_booting.xml")
        popupCtrl->popup_booting(seconds);
    else if (file == "popup_c1_booting.xml")
        popupCtrl->popup_c1_booting(seconds);
    else if (file == "popup_mmc_error.xml")
        popupCtrl->popup_mmc_error(seconds);
    else
        UI_LOG("PopupCtrl", "no popup %s", file.c_str());
}
void popupSetSilverTheme(bool on) {
    if (popupCtrl) popupCtrl->setSilverTheme(on);
}
void setGpsPower(bool on) {
    BaseCtrl::setGpsPower(on ? 1 : 0);
}
void setBacklight(bool on) {
    BaseCtrl::setBacklight(on ? 1 : 0);
}
void setMicMute(int mute) {
    BaseCtrl::setMicMute(mute);
}
void rcamPowerStamp() {
    rcamStampPowerUp();
}
