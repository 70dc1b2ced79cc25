/*
 * Reformats the card as a one-way sequence that ends in a reboot. reformatAndReboot finds the
 * device, fills two sets of callbacks with the local helpers and passes them to runCardFormat,
 * which calls them. The helpers work on process-wide objects such as recorderPid, loggerCtrl and
 * popupCtrl, and test the pointers for null before use. The question, the card check and the label
 * texts stand apart from that sequence.
 */
#include "screens/card/card_reformat.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mntent.h>
#include <chrono>

#include <cstdio>

#include "base/base_ctrl.h"
#include "base/sysinfo.h"
#include "command.h"
#include "core/card_check.h"
#include "core/core_services.h"
#include "core/device_utils.h"
#include "core/logger_ctrl.h"
#include "core/micom_link.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "mmstools.h"
#include "msg_codes.h"
#include "ui_env.h"
#include "ui_log.h"
#include "ui_utils.h"

namespace {

const char* const kObj = "setMemRatio";
// In order of preference: mountCard takes the whole disk only when the partition node does not
// exist, and reformatDevice falls back to the partition alone.
const char* const kCardNodes[] = {"/dev/mmcblk0p1", "/dev/mmcblk0"};
constexpr int kRecorderWaits = 15;  // seconds for the recorder to end after 202
constexpr int kMountTries = 10;

bool exists(const char* boardPath) {
    return access(uiPath(boardPath).c_str(), F_OK) == 0;
}

void sleepMs(int ms) {
    uiEnv().sleep_ms(unsigned(ms));
}

bool run(const std::vector<std::string>& argv) {
    return uiRunOk(argv);
}

// 202, then the recorder's end: reaped here or by monitorRecord. One that ignores the code is
// killed, so the card is never formatted under a running writer.
void closeRecorder() {
    // Read once, so the polling, the kill and the final wait all concern the same process even if
    // recorderPid changes meanwhile.
    const pid_t pid = recorderPid.load();
    if (pid == 0) {
        UI_LOG(kObj, "recorderPID Waiting %d", 5);
        return;
    }
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_RECORDER_CLOSE, 0);
    int left = kRecorderWaits;
    for (; left > 0; left--) {
        UI_LOG(kObj, "pid = %d", int(pid));
        int st;
        // WNOHANG keeps the poll from blocking. If monitorRecord reaped the process first, waitpid
        // does not return the pid, and the liveness test ends the loop instead.
        if (waitpid(pid, &st, WNOHANG) == pid || !isProcessAlive(pid)) break;
        sleepMs(1000);
    }
    UI_LOG(kObj, "recorderPID Waiting %d", left);
    // A break leaves `left` at 1 or more: a recorder found gone on the third poll leaves 13. Zero
    // means that all 15 polls found it running, and the second test covers an exit during the last
    // sleep.
    if (left == 0 && isProcessAlive(pid)) {
        UI_LOG(kObj, "recorder %d ignored the close: killed", int(pid));
        kill(pid, SIGKILL);
        int st;
        // kill does not wait for the process to end. This blocking wait does, and it also reaps
        // the child.
        waitpid(pid, &st, 0);
    }
}

// Until /mnt/SD0 is mounted, mounting the first card node there, 1 s apart; false after the
// tries or with no card node at all.
bool mountCard() {
    for (int i = 0; i < kMountTries; i++) {
        // Success is judged by the mount state and not by the exit status of the mount command, so
        // a card mounted by someone else also ends the loop.
        if (isMmcMounted()) return true;
        const char* node = nullptr;
        for (const char* n : kCardNodes)
            if (!node && exists(n)) node = n;
        if (!node) break;
        run({uiPath("/bin/mount"), node, "/mnt/SD0"});
        sleepMs(1000);
    }
    // The loop tests before each mount, so the outcome of the tenth try is seen only here.
    if (isMmcMounted()) return true;
    UI_LOG(kObj, "card not mounted again: settings not restored");
    return false;
}

void restoreAndUnmount() {
    // The order matters: the settings are written back first, sync then flushes them to the card,
    // and only after that is it unmounted.
    restoreConfigs();
    run({uiPath("/bin/sync")});
    run({uiPath("/bin/umount"), "/mnt/SD0"});
    sleepMs(1000);
}

[[noreturn]] void resetAndReboot() {
    // Both ways of restarting are tried in turn until one takes effect. Without a controller link
    // only the reboot command is left. The loop has no exit, which is what [[noreturn]] relies on.
    for (;;) {
        if (MicomLink* m = micomLink.load()) m->sendReset();
        sleepMs(1000);
        run({uiPath("/sbin/reboot")});
        sleepMs(1000);
    }
}

void showShutdown() {
    // Refresh stays off while one popup replaces the other, and the finished screen is then drawn
    // once.
    setLcdRefreshEnable(false);
    if (popupCtrl) {
        popupCtrl->show(false);
        popupCtrl->popup_shutdown(120);
    }
    setLcdRefreshEnable(true);
    lcdRefresh();
}

long long nowMs() {
    using namespace std::chrono;
    // A steady clock, so setting the system time cannot distort a measured interval. Only
    // differences between two readings mean anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string reformatDevice() {
    char dev[32] = {};
    if (BaseCtrl::getSdDevice(dev)) return dev;
    if (exists(kCardNodes[0])) return kCardNodes[0];
    return "";
}

void reformatAndReboot(int ratio, Reformat kind) {
    const bool factory = kind == Reformat::Factory;
    // Looked up before the sequence unmounts the card, because afterwards the mount table no
    // longer names its device.
    const std::string device = reformatDevice();
    CardFormatOps ops;
    ops.isMounted = [] { return isMmcMounted() != 0; };
    ops.unmount = [] { run({uiPath("/bin/umount"), "/mnt/SD0"}); };
    ops.playSound = [](const char* s) { BaseCtrl::queueThemeSound(s); };
    ops.run = [](const std::vector<std::string>& argv, std::vector<std::string>& lines) {
        std::vector<std::string> a = argv;
        // Only the program's path is mapped, and in a copy; the arguments go through as given.
        a[0] = uiPath(a[0]);
        return platform_run(a, lines, 254);
    };
    ops.sleepMs = sleepMs;
    CardFormatSteps steps;
    steps.stopRecording = [] { recorderStopFlag = 1; };
    steps.quitLogger = [] {
        // With no logger there is nothing to stop, so the step counts as done.
        if (!loggerCtrl) return true;
        loggerCtrl->quit();
        return loggerCtrl->isQuit();
    };
    steps.showNotice = [factory] {
        if (!popupCtrl) return;
        if (factory)
            popupCtrl->popup_set_factory(120);
        else
            popupCtrl->popup_start_format(10);
        popupCtrl->showloadingWindow(100);
    };
    // The factory reset discards the tiny-storage values, while a split change copies the current
    // record there so that both hold the same split.
    steps.storeSettings = [factory] {
        if (factory)
            BaseCtrl::resetTinyStorage();
        else
            BaseCtrl::sysInfoToTinyStorage();
    };
    steps.nowMs = nowMs;
    steps.backupConfigs = [] { backupConfigs(); };
    steps.closeRecorder = closeRecorder;
    steps.mountCard = mountCard;
    steps.restoreConfigs = restoreAndUnmount;
    if (factory) steps.showShutdown = showShutdown;
    steps.resetAndReboot = [] { resetAndReboot(); };
    steps.noticeMs = factory ? 8000 : 5000;
    runCardFormat(device, ratio, true, ops, steps);
    // pause returns after a handled signal, hence the loop.
    for (;;) pause();  // the reboot loop does not return; nor does this thread
}

bool askYesNo(int (PopupCtrl::*open)(int), int seconds) {
    if (!popupCtrl || (popupCtrl->*open)(seconds) == 0) return false;
    while (popupCtrl->isOpened()) {
    }
    popupCtrl->show(false);
    return popupCtrl->isYes();
}

void checkCardFileSystem() {
    FILE* f = setmntent(uiPath("/proc/mounts").c_str(), "r");
    if (!f) return;
    std::vector<std::string> devices;
    while (struct mntent* m = getmntent(f))
        if (std::string(m->mnt_dir) == "/mnt/SD0") devices.push_back(m->mnt_fsname);
    endmntent(f);
    // Runs after the table is closed. A device listed twice for the mount point is checked twice,
    // and no match means no run.
    for (const std::string& d : devices) uiEnv().run_argv({"./bin/fsck.fat", d});
}

InfoTexts infoTexts(const SysInfo& r) {
    InfoTexts t;
    t.fCamRes = "1280x720p";
    t.fCamFrame = r.f_frame != 0 ? "30" : "15";
    t.rCamRes = "720x480p";
    t.rCamFrame = r.r_frame != 0 ? "30" : "15";
    // The percentages the formatter gives the split; none for a split it does not know.
    if (r.mmc_ratio >= 0 && r.mmc_ratio < 6) {
        // The three shares need not add up to 100: split 1 gives 20, 10 and 60.
        CardSplit s = cardSplit(r.mmc_ratio);
        t.normal = s.normal;
        t.event = s.event;
        t.parking = s.parking;
    }
    // 0 gives "OFF" and 3 gives "Volume 3"; a value such as 5 or -1 leaves the text empty.
    if (r.speaker == 0)
        t.speaker = "OFF";
    else if (r.speaker >= 1 && r.speaker <= 4)
        t.speaker = "Volume " + std::to_string(r.speaker);
    char v[32];
    snprintf(v, sizeof v, "ver %d.%03d", 1, 56);
    t.version = v;
    return t;
}
