// Formatting the card with the board's own formatter: the command for a card split, and the
// steps around it (unmount, run, judge the output). Popups, the log writer, the recorder and
// the reboot belong to the caller; the steps reach the board through CardFormatOps.
#pragma once

#include <functional>
#include <string>
#include <vector>

constexpr const char* CARD_FORMATTER = "/nand1/zentrova/bin/mkfs.fat";
constexpr const char* CARD_LABEL = "ZENTROVA";

// The normal, parking and event percentages of a split index (any other index: the default
// split's, 20/50/20); the user and keep regions get 5 % each in every split.
struct CardSplit {
    const char *normal, *parking, *event;
};
CardSplit cardSplit(int mmcRatio);

// The format line for a split index of the tiny-storage record (any other index: the default
// split), exactly as the board's formatter has always been called.
std::string formatCommandLine(int mmcRatio, const std::string& label, const std::string& device);
// The same as an argument vector (the formatter's path as a board path is the caller's).
std::vector<std::string> formatArgv(int mmcRatio, const std::string& label,
                                    const std::string& device);

struct CardFormatOps {
    std::function<bool()> isMounted;
    std::function<void()> unmount;                     // "/bin/umount /mnt/SD0"
    std::function<void(const char* sound)> playSound;  // queues a theme sound
    // Runs the formatter; returns its wait status (-1: could not start) and its output lines.
    std::function<int(const std::vector<std::string>& argv, std::vector<std::string>& lines)> run;
    std::function<void(int ms)> sleepMs;
};

enum class CardFormatResult {
    Done,          // the formatter ran and reported success
    Failed,        // it ran but failed ("busy" in its output or a failing status)
    NoDevice,      // no card device: nothing was run
    StillMounted,  // the card stayed mounted: formatting it would corrupt it
    NotStarted,    // the formatter could not be started ("Failed to run command")
};

// Unmounts (up to 6 tries, 500 ms apart), queues "sound/008.pcm", runs the formatter and reads
// its output. `device` is the card device ("" when none was found).
CardFormatResult formatCard(const std::string& device, int mmcRatio, const CardFormatOps& ops);

// The whole format operation around formatCard, as SysCtrl's two formats run it: at boot
// (`settingsScreen` false) and from the storage settings screen with the recorder running.
struct CardFormatSteps {
    std::function<void()> stopRecording;  // recorderStopFlag = 1
    std::function<bool()> quitLogger;     // LoggerCtrl::quit: true once the writer has ended
    std::function<void()> showNotice;     // "popup_start_format" and the loading animation
    std::function<void()> storeSettings;  // optional: the tiny-storage record's new values
    std::function<long long()> nowMs;
    std::function<void()> backupConfigs;   // settings screen: Configs to /tmp, sync
    std::function<void()> closeRecorder;   // settings screen: 202 and the wait for its end
    std::function<bool()> mountCard;       // settings screen: mountMmc after the format
    std::function<void()> restoreConfigs;  // settings screen: Configs back, sync, umount
    std::function<void()> showShutdown;    // optional: LCD refresh off, "popup_shutdown", on
    std::function<void()> resetAndReboot;  // serial_m3reset and "/sbin/reboot", for ever
    int noticeMs = 5000;                   // the notice stays up this long from the start
};

// Runs the operation; returns only when the formatter could not be started at boot (NotStarted,
// no reboot) or when resetAndReboot returns (tests). A card with no device or one that stays
// mounted is not formatted: the board reboots as after a format. From the settings screen the
// card is remounted and the settings restored whenever a device was there, so a formatter that
// failed, did not start or was skipped still ends in a reboot with the settings in place.
CardFormatResult runCardFormat(const std::string& device, int mmcRatio, bool settingsScreen,
                               const CardFormatOps& ops, const CardFormatSteps& steps);
