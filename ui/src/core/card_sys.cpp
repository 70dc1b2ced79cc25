#include "core/card_sys.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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

namespace {

const char* const kTag = "SysCtrl";
constexpr int kMountTries = 10;

void shell(const std::string& tool, const std::string& args) {
    uiEnv().run_shell(uiPath(tool) + " " + args);
}

// mount and umount take the board's own names of the card and its mount point.
void unmountCard() {
    shell("/bin/umount", "/mnt/SD0");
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
    if (!popupCtrl) return false;
    while (popupCtrl->isOpened()) {
    }  // each look sleeps 10 ms
    return popupCtrl->isYes();
}

void closeLayer() {
    if (popupCtrl) popupCtrl->show(false);
}

[[noreturn]] void rebootAndWait() {
    uiEnv().run_shell(uiPath("/sbin/reboot"));
    for (;;) pause();  // the board resets under us
}

long long steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// "/bin/mount DEVICE /mnt/SD0" until the card is mounted; false with no card device.
bool mountMmc() {
    for (int i = 0; i < kMountTries; i++) {
        if (isMmcMounted()) return true;
        const std::string dev = cardDevice();
        if (dev.empty()) return false;
        shell("/bin/mount", dev + " /mnt/SD0");
        uiEnv().sleep_ms(1000);
    }
    return isMmcMounted() != 0;
}

CardFormatOps formatOps() {
    CardFormatOps ops;
    ops.isMounted = [] { return isMmcMounted() != 0; };
    ops.unmount = unmountCard;
    ops.playSound = [](const char* s) { BaseCtrl::queueThemeSound(s); };
    ops.run = [](const std::vector<std::string>& argv, std::vector<std::string>& lines) {
        std::vector<std::string> a = argv;
        a[0] = uiPath(a[0]);
        return platform_run(a, lines);
    };
    ops.sleepMs = [](int ms) { uiEnv().sleep_ms(unsigned(ms)); };
    return ops;
}

CardFormatSteps formatSteps() {
    CardFormatSteps steps;
    steps.stopRecording = [] { recorderStopFlag = 1; };
    steps.quitLogger = [] {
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
    steps.backupConfigs = [] {
        shell("/bin/cp", "-a " + uiPath("/mnt/SD0/Configs") + " " + uiPath("/tmp"));
        uiEnv().run_shell(uiPath("/bin/sync"));
    };
    steps.closeRecorder = [] {
        if (recorderPid == 0) return;
        if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_RECORDER_CLOSE, 0);
        if (waitRecorderClosed(RECORDER_CLOSE_WAIT_MS)) return;
        // A recorder that ignores its close must not keep the card busy for ever.
        const pid_t pid = recorderPid;
        UI_LOG(kTag, "recorderPID Waiting -1: killing %d", int(pid));
        if (pid > 0) kill(pid, SIGKILL);
        waitRecorderClosed(2000);
    };
    steps.mountCard = mountMmc;
    steps.restoreConfigs = [] {
        shell("/bin/cp", "-a " + uiPath("/tmp/Configs") + " " + uiPath("/mnt/SD0/"));
        uiEnv().run_shell(uiPath("/bin/sync"));
        unmountCard();
        uiEnv().sleep_ms(1000);
    };
    steps.showShutdown = [] {
        setLcdRefreshEnable(false);
        if (popupCtrl) {
            if (popupCtrl->isShown()) popupCtrl->show(false);
            popupCtrl->popup_shutdown(120);
        }
        setLcdRefreshEnable(true);
        lcdRefresh();
    };
    steps.resetAndReboot = [] {
        for (;;) {
            serial_m3reset();
            uiEnv().sleep_ms(1000);
            uiEnv().run_shell(uiPath("/sbin/reboot"));
            uiEnv().sleep_ms(1000);
        }
    };
    return steps;
}

int tinyMmcRatio() {
    const TinyStorage* t = getTinyStorageRecord();
    return t ? t->mmc_ratio : 0;
}

int countKdumpFiles() {
    DIR* d = opendir(uiPath("/mnt/SD0").c_str());
    if (!d) return 0;
    int n = 0;
    while (dirent* e = readdir(d))
        if (strstr(e->d_name, "kdump")) n++;
    closedir(d);
    return n;
}

}  // namespace

void checkMemoryCardBootSys() {
    CardBootOps ops;
    ops.isMounted = [] { return isMmcMounted() != 0; };
    ops.typeCheck = mmc_alalysis_format;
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
    runCardFormat(cardDevice(), tinyMmcRatio(), false, formatOps(), formatSteps());
}

namespace {
// The mounted card's device, else the first partition when there is one ("": the reboot).
std::string settingsCardDevice() {
    std::string dev = mountedCardDevice();
    if (dev.empty() && access(uiPath("/dev/mmcblk0p1").c_str(), F_OK) == 0) dev = "/dev/mmcblk0p1";
    return dev;
}

[[noreturn]] void settingsFormat(int mmcRatio, const CardFormatSteps& steps) {
    // From the settings screen the operation always ends in the reboot loop.
    runCardFormat(settingsCardDevice(), mmcRatio, true, formatOps(), steps);
    for (;;) pause();
}
}  // namespace

void runDiskFormat() {
    settingsFormat(tinyMmcRatio(), formatSteps());
}

void reformatCard(int mmcRatio) {
    BaseCtrl::sysInfoToTinyStorage();
    settingsFormat(mmcRatio, formatSteps());
}

void factoryResetCard(int mmcRatio) {
    BaseCtrl::resetTinyStorage();
    CardFormatSteps steps = formatSteps();
    steps.showNotice = [] {
        if (!popupCtrl) return;
        popupCtrl->popup_set_factory(120);
        popupCtrl->showloadingWindow(100);
    };
    steps.noticeMs = 8000;
    settingsFormat(mmcRatio, steps);
}

void loadDebugConfig() {
    DebugConfig c;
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
    debugIntegrate = c.debugIntegrate;
}
