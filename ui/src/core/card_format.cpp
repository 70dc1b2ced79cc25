/*
 * Formats the card by driving the formatter through callbacks, so the sequence itself knows
 * nothing of the board's services. formatCard does the core: get the card unmounted, run the
 * command, judge its status and output. runCardFormat wraps it with the stop of recording and
 * logging, the notice, and the reboot; from the settings screen it also saves the settings before
 * the format and puts them back after it.
 */
#include "card_format.h"

#include <sys/wait.h>

#include <cstdio>

#include "ui_log.h"

namespace {

const char* const kObj = "CardFormat";

}  // namespace

CardSplit cardSplit(int mmcRatio) {
    // The three shares add up to 90 in each row, which leaves room for the fixed "-U 5 -K 5": row
    // 1 is 20 + 60 + 10 + 5 + 5 = 100.
    switch (mmcRatio) {
        case 1:
            return {"20", "60", "10"};
        case 2:
            return {"30", "40", "20"};
        case 3:
            return {"40", "40", "10"};
        case 4:
            return {"50", "20", "20"};
        case 5:
            return {"50", "30", "10"};
        default:
            return {"20", "50", "20"};
    }
}

std::string formatCommandLine(int mmcRatio, const std::string& label, const std::string& device) {
    CardSplit s = cardSplit(mmcRatio);
    // This text is for the log; formatArgv is what gets run. A changed option has to go into both.
    return std::string(CARD_FORMATTER) + " -n " + label + " -F 32 -s 128 " + device + "  -N " +
           s.normal + " -P " + s.parking + " -E " + s.event + " -U 5 -K 5";
}

std::vector<std::string> formatArgv(int mmcRatio, const std::string& label,
                                    const std::string& device) {
    CardSplit s = cardSplit(mmcRatio);
    return {CARD_FORMATTER, "-n", label,     "-F", "32",    "-s", "128", device, "-N",
            s.normal,       "-P", s.parking, "-E", s.event, "-U", "5",   "-K",   "5"};
}

CardFormatResult formatCard(const std::string& device, int mmcRatio, const CardFormatOps& ops) {
    if (device.empty()) {
        UI_LOG(kObj, "no card device: not formatting");
        return CardFormatResult::NoDevice;
    }
    bool mounted = ops.isMounted();
    // A card that is not mounted skips the loop. Otherwise the mount state is looked up again
    // after each try, as unmount reports nothing; the tries take about 3 s at most.
    for (int i = 0; i < 6 && mounted; i++) {
        ops.unmount();
        ops.sleepMs(500);
        mounted = ops.isMounted();
        if (!mounted) UI_LOG(kObj, "MMC Unmount OK");
    }
    if (mounted) {
        UI_LOG(kObj, "card still mounted: not formatting");
        return CardFormatResult::StillMounted;
    }
    ops.playSound("sound/008.pcm");
    UI_LOG(kObj, "%s", formatCommandLine(mmcRatio, CARD_LABEL, device).c_str());
    std::vector<std::string> lines;
    int status = ops.run(formatArgv(mmcRatio, CARD_LABEL, device), lines);
    // -1 is not a wait status, so it has to be sorted out before WIFEXITED looks at the value.
    if (status == -1) {
        printf("Failed to run command\n");
        fflush(stdout);
        return CardFormatResult::NotStarted;
    }
    bool busy = false;
    for (const auto& l : lines) {
        printf("%s\n", l.c_str());
        if (l.find("busy") != std::string::npos) busy = true;
    }
    fflush(stdout);
    // A "busy" line counts as a failure even when the formatter exits with 0; so does an end by a
    // signal.
    if (busy || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        UI_LOG(kObj, "Format failed (status 0x%x)", unsigned(status));
        return CardFormatResult::Failed;
    }
    UI_LOG(kObj, "Format Ending...");
    return CardFormatResult::Done;
}

CardFormatResult runCardFormat(const std::string& device, int mmcRatio, bool settingsScreen,
                               const CardFormatOps& ops, const CardFormatSteps& steps) {
    steps.stopRecording();
    // Asks up to six times, 150 ms apart, then goes on even if the logger has not ended.
    for (int left = 5; left >= 0; left--) {
        if (steps.quitLogger()) break;
        UI_LOG(kObj, "loggerCtrl Quit Waiting %d", left);
        ops.sleepMs(150);
    }
    steps.showNotice();
    if (steps.storeSettings) steps.storeSettings();
    long long start = steps.nowMs();
    if (settingsScreen) {
        steps.backupConfigs();
        // The notice time starts anew after the backup, so a slow backup does not shorten the time
        // the notice stays up afterwards.
        start = steps.nowMs();
        steps.closeRecorder();
    }
    auto waitFromStart = [&](long long ms) {
        // Sleeps just the rest: with noticeMs 5000 and 3200 ms gone since the start it waits 1800
        // ms, and after 5000 ms or more not at all.
        long long left = start + ms - steps.nowMs();
        if (left > 0) ops.sleepMs(int(left));
    };
    CardFormatResult r = formatCard(device, mmcRatio, ops);
    if (r == CardFormatResult::NotStarted && !settingsScreen) return r;
    waitFromStart(steps.noticeMs);
    // The recorder is stopped already: whatever the formatter did, remount, restore, reboot.
    if (settingsScreen && r != CardFormatResult::NoDevice) {
        if (steps.mountCard()) steps.restoreConfigs();
        waitFromStart(steps.noticeMs);
    }
    if (steps.showShutdown) steps.showShutdown();
    steps.resetAndReboot();
    return r;
}
