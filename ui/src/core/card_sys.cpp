/*
 * Connects the card check and the format sequence to the board's popups, sounds, processes and
 * microcontroller. The functions here mostly fill tables of callbacks, which checkMemoryCardBoot
 * and runCardFormat then call in their own order. formatOps and formatSteps serve both the boot
 * format and the settings formats; reformatFromSettings adds the steps needed while the recorder
 * runs. The recorder is reached through shared state: recorderStopFlag asks it to stop and
 * recorderPid tells which process to wait for. loadDebugConfig stands apart and copies debug.xml
 * into the global switches.
 */
#include "core/card_sys.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/base_ctrl.h"
#include "base/sysinfo.h"
#include "command.h"
#include "core/card_boot.h"
#include "core/card_check.h"
#include "core/card_format.h"
#include "core/core_services.h"
#include "core/debug_switches.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/power_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "tiny_storage.h"
#include "ui_env.h"
#include "ui_log.h"
#include "ui_utils.h"

namespace {

const char* const kTag = "SysCtrl";
constexpr int kMountTries = 10;

// mount and umount take the board's own names of the card and its mount point.
void unmountCard() {
    uiRunOk({uiPath("/bin/umount"), "/mnt/SD0"});
}

// The popups of the card check, by operation name; 0 when not shown.
int showCardPopup(const char* op, int seconds) {
    if (!popupCtrl) return 0;
    const std::string n = op;
    if (n == "popup_check_mmc") return popupCtrl->popup_check_mmc(seconds);
    if (n == "popup_in_mmc") return popupCtrl->popup_in_mmc(seconds);
    if (n == "show_format_Window") return popupCtrl->show_format_Window(seconds);
    if (n == "popup_damage_ffat") return popupCtrl->popup_damage_ffat(seconds);
    if (n == "popup_shutdown") return popupCtrl->popup_shutdown(seconds);
    UI_LOG(kTag, "no popup %s", op);
    return 0;
}

bool waitPopupClosed() {
    // Without a popup layer nobody can answer, so the result is the same as for a popup closed
    // without a yes.
    if (!popupCtrl) return false;
    while (popupCtrl->isOpened()) {
    }  // each look sleeps 10 ms
    return popupCtrl->isYes();
}

void closeLayer() {
    if (popupCtrl) popupCtrl->show(false);
}

[[noreturn]] void rebootAndWait() {
    uiRunOk({uiPath("/sbin/reboot")});
    // pause returns after a handled signal, hence the loop.
    for (;;) pause();  // the board resets under us
}

long long steadyMs() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so the notice waits computed
    // from it keep their length.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// "/bin/mount DEVICE /mnt/SD0" until the card is mounted; false with no card device.
bool mountMmc() {
    // Success is judged by the mount table, not by the exit of mount. The device is looked up anew
    // in each round, so a node that changes between tries is followed; one that is missing ends
    // the tries at once. The last look after the loop covers the tenth try.
    for (int i = 0; i < kMountTries; i++) {
        if (isMmcMounted()) return true;
        const std::string dev = cardDevice();
        if (dev.empty()) return false;
        uiRunOk({uiPath("/bin/mount"), dev, "/mnt/SD0"});
        uiEnv().sleep_ms(1000);
    }
    return isMmcMounted() != 0;
}

// `maxLine`: the formatter's output is read in lines of at most this many bytes.
CardFormatOps formatOps(size_t maxLine) {
    CardFormatOps ops;
    ops.isMounted = [] { return isMmcMounted() != 0; };
    ops.unmount = unmountCard;
    ops.playSound = [](const char* s) { BaseCtrl::queueThemeSound(s); };
    // maxLine is captured by value because the callback outlives this function.
    ops.run = [maxLine](const std::vector<std::string>& argv, std::vector<std::string>& lines) {
        std::vector<std::string> a = argv;
        // Just the program path is mapped; the device argument keeps the board's own name. The
        // copy is needed as argv is const.
        a[0] = uiPath(a[0]);
        return platform_run(a, lines, maxLine);
    };
    ops.sleepMs = [](int ms) { uiEnv().sleep_ms(unsigned(ms)); };
    return ops;
}

CardFormatSteps formatSteps() {
    CardFormatSteps steps;
    steps.stopRecording = [] { recorderStopFlag = 1; };
    steps.quitLogger = [] {
        // No logger counts as one that has ended, so the format does not wait for it. Otherwise
        // each poll repeats the request before it looks at the state.
        if (!loggerCtrl) return true;
        loggerCtrl->quit();
        return loggerCtrl->isQuit();
    };
    steps.showNotice = [] {
        if (!popupCtrl) return;
        popupCtrl->popup_start_format(10);
        popupCtrl->showloadingWindow(100);
    };
    steps.nowMs = steadyMs;
    steps.showShutdown = [] {
        // The refresh is held off while the old popup closes and the new one is drawn, then a
        // single refresh shows the result.
        setLcdRefreshEnable(false);
        if (popupCtrl) {
            if (popupCtrl->isShown()) popupCtrl->show(false);
            popupCtrl->popup_shutdown(120);
        }
        setLcdRefreshEnable(true);
        lcdRefresh();
    };
    steps.resetAndReboot = [] {
        // Both ways to restart are repeated about every 2 s until the board goes down. As this
        // does not return, nothing after it in runCardFormat is reached.
        for (;;) {
            serial_m3reset();
            uiEnv().sleep_ms(1000);
            uiRunOk({uiPath("/sbin/reboot")});
            uiEnv().sleep_ms(1000);
        }
    };
    return steps;
}

int tinyMmcRatio() {
    const TinyStorage* t = getTinyStorageRecord();
    // With no record the index is 0, which cardSplit turns into the default 20/50/20.
    return t ? t->mmc_ratio : 0;
}

}  // namespace

void checkMemoryCardBootSys() {
    CardBootOps ops;
    ops.isMounted = [] { return isMmcMounted() != 0; };
    ops.typeCheck = mmc_alalysis_format;
    // The boot check needs the result code alone; the geometry goes into locals and is dropped.
    ops.analyse = [] {
        bool fat32 = false;
        uint32_t bytes = 0;
        uint16_t mib = 0;
        return mmc_alalysis(&fat32, &bytes, &mib);
    };
    ops.showPopup = [](const char* popup, int seconds) { showCardPopup(popup, seconds); };
    ops.waitPopupClosed = waitPopupClosed;
    ops.closeLayer = closeLayer;
    ops.playSound = [](const char* s) { BaseCtrl::queueThemeSound(s); };
    ops.sleepMs = [](int ms) { uiEnv().sleep_ms(unsigned(ms)); };
    ops.m3reset = serial_m3reset;
    ops.m3powerOff = serial_m3poweroff;
    ops.reboot = rebootAndWait;
    ops.formatBoot = runDiskFormatBootSys;
    checkMemoryCardBoot(ops);
}

void runDiskFormatBootSys() {
    // The false matters: formatSteps leaves backupConfigs, closeRecorder, mountCard and
    // restoreConfigs empty, and calling an empty std::function throws. runCardFormat calls those
    // four for the settings screen alone.
    runCardFormat(cardDevice(), tinyMmcRatio(), false, formatOps(255), formatSteps());
}

namespace {

constexpr int kRecorderWaits = 15;  // seconds for the recorder to end after 202

// 202, then the recorder's end: reaped here or by monitorRecord. One that ignores the code is
// killed and reaped, so the card is never formatted under a running writer.
void closeRecorderForFormat(const char* tag) {
    // One copy of the pid is used throughout, as the shared value may change while this function
    // waits.
    const pid_t pid = recorderPid.load();
    if (pid == 0) {
        UI_LOG(tag, "recorderPID Waiting %d", 5);
        return;
    }
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_RECORDER_CLOSE, 0);
    int left = kRecorderWaits;
    for (; left > 0; left--) {
        UI_LOG(tag, "pid = %d", int(pid));
        int st;
        // If monitorRecord reaped the process first, waitpid does not return the pid, and
        // isProcessAlive is what ends the wait. An end seen at the third look leaves left at 13,
        // so the kill below is skipped.
        if (waitpid(pid, &st, WNOHANG) == pid || !isProcessAlive(pid)) break;
        uiEnv().sleep_ms(1000);
    }
    UI_LOG(tag, "recorderPID Waiting %d", left);
    // left is 0 only after all fifteen looks. The process may still have ended during the last
    // second, so it is checked once more before the kill.
    if (left == 0 && isProcessAlive(pid)) {
        UI_LOG(tag, "recorder %d ignored the close: killed", int(pid));
        kill(pid, SIGKILL);
        int st;
        // This wait blocks until the killed process is gone, so the unmount that follows does not
        // meet its open files.
        waitpid(pid, &st, 0);
    }
}

// The mounted card's device (a bounded copy), else the first partition when there is one
// ("": nothing is formatted, the reboot).
std::string settingsCardDevice() {
    char dev[32] = {};
    // The return builds a std::string from the local buffer, so nothing points into it afterwards.
    if (BaseCtrl::getSdDevice(dev)) return dev;
    if (access(uiPath("/dev/mmcblk0p1").c_str(), F_OK) == 0) return "/dev/mmcblk0p1";
    return "";
}

}  // namespace

void reformatFromSettings(int mmcRatio, SettingsFormat kind) {
    // Starts from the boot steps and replaces what differs for each kind. All of this has to be
    // set before runCardFormat is called, which reads the table.
    CardFormatSteps steps = formatSteps();
    const bool factory = kind == SettingsFormat::Factory;
    if (factory) {
        steps.showNotice = [] {
            if (!popupCtrl) return;
            popupCtrl->popup_set_factory(120);
            popupCtrl->showloadingWindow(100);
        };
        steps.noticeMs = 8000;
    }
    // Disk sets no storeSettings, and runCardFormat tests for that. For the other two the tiny
    // storage is written before the Configs backup is taken.
    if (kind == SettingsFormat::Split)
        steps.storeSettings = [] { BaseCtrl::sysInfoToTinyStorage(); };
    else if (factory)
        steps.storeSettings = [] { BaseCtrl::resetTinyStorage(); };
    // The storage screen's new split reboots without the shutdown notice.
    if (kind == SettingsFormat::Split) steps.showShutdown = nullptr;
    steps.backupConfigs = [] { backupConfigs(); };
    // The log lines carry the name the operation has on the board.
    const char* tag = kind == SettingsFormat::Disk ? "runDiskFormat" : "setMemRatio";
    steps.closeRecorder = [tag] { closeRecorderForFormat(tag); };
    steps.mountCard = [] {
        // A false result makes runCardFormat skip restoreConfigs, so the settings are not written
        // into the bare mount directory.
        if (mountMmc()) return true;
        UI_LOG("SysCtrl", "card not mounted again: settings not restored");
        return false;
    };
    steps.restoreConfigs = [] {
        restoreConfigs();
        // The restored files are flushed and the card unmounted before the reset loop starts, as
        // the microcontroller reset does not wait for pending writes.
        uiRunOk({uiPath("/bin/sync")});
        unmountCard();
        uiEnv().sleep_ms(1000);
    };
    // From the settings screens the operation always ends in the reboot loop.
    runCardFormat(settingsCardDevice(), mmcRatio, true, formatOps(254), steps);
    // Keeps the [[noreturn]] promise for the compiler; returning from such a function is undefined
    // behaviour.
    for (;;) pause();
}

void runDiskFormat() {
    reformatFromSettings(tinyMmcRatio(), SettingsFormat::Disk);
}

void loadDebugConfig() {
    DebugConfig c;
    // When the load reports false the switches keep the values they had.
    if (!loadDebugConfigFile(uiPath(DEBUG_XML_PATH), c, countKdumpFiles)) return;
    DebugSwitches& d = debugSwitches;
    d.temperature = c.temperature;
    d.nodelete = c.nodelete;
    d.highTempNoCheck = c.highTempNoCheck;
    d.tempCheckTimeSet = c.tempCheckTimeSet;
    d.versionDebug = c.versionDebug;
    d.debugGensor = c.debugGensor;
    d.debugChangeMode = c.debugChangeMode;
    d.debugChangeModeTime = c.debugChangeModeTime;
    d.debugChangeRec = c.debugChangeRec;
    d.debugChangeRecTime = c.debugChangeRecTime;
    d.debugGps = c.debugGps;
    d.debugParkingSet = c.debugParkingSet;
    d.debugVoltage = c.debugVoltage;
    d.debugFFAT = c.debugFFAT;
    d.debugLDWS = c.debugLDWS;
    d.resetTouch = c.resetTouch;
    d.debugTemperature = c.debugTemperature;
    d.debugFocus = c.debugFocus;
    d.debugDumpCount = c.debugDumpCount;
    d.debugWatchDog = c.debugWatchDog;
    // This one is a global of its own, not a member of debugSwitches.
    debugIntegrate = c.debugIntegrate;
}
