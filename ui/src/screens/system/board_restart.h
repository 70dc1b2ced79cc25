// The restart after a change of theme: the shutdown popup, the logger and the recorder
// stopped, the card unmounted and synced, at least 5 s from the start, then the
// microcontroller's reset and "/sbin/reboot" for ever. The steps reach the board through
// BoardRestartOps, so tests run the sequence without restarting anything.
#pragma once

#include <functional>

struct BoardRestartOps {
    std::function<unsigned int()> nowMs;  // the framework's clock (wraps at 1,000,000 ms)
    std::function<void(unsigned int ms)> sleepMs;
    std::function<void()> showShutdown;   // refreshes off, popups closed, "popup_shutdown" 120 s
    std::function<void()> stopRecording;  // recorderStopFlag = 1
    std::function<bool()> quitLogger;     // LoggerCtrl::quit: true once the writer has ended
    std::function<int()> recorderPid;     // 0 when none runs
    std::function<void()> closeRecorder;  // code 202 to the recorder
    std::function<bool(int pid)> recorderGone;  // reaps it when it ended; true once gone
    std::function<void(int pid)> killRecorder;  // SIGKILL
    std::function<bool()> isMounted;
    std::function<void()> unmount;         // "/bin/umount /mnt/SD0"
    std::function<void()> sync;            // "/bin/sync"
    std::function<void()> resetAndReboot;  // reset frame, 1 s, "/sbin/reboot", 1 s, for ever
};

// How long the recorder gets to close its files after 202, in 1 s steps, before SIGKILL.
constexpr int RECORDER_CLOSE_SECONDS = 5;

// Runs the sequence; returns only when resetAndReboot returns (tests).
void restartBoard(const BoardRestartOps& ops);
// The board's own steps (popups, logger, recorder, card, microcontroller); never returns.
[[noreturn]] void restartBoardNow();
