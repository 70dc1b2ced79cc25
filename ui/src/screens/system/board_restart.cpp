/*
 * Brings the board down in a fixed order and restarts it: what writes to the card is stopped
 * first, then the card is unmounted and synced, then the reset goes out. restartBoard holds the
 * order and the time limits and touches the board only through the callbacks it is given.
 * restartBoardNow fills these from the interface's globals and never returns.
 */
#include "screens/system/board_restart.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/card_check.h"
#include "core/core_services.h"
#include "core/device_utils.h"
#include "core/logger_ctrl.h"
#include "core/micom_link.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "ui_env.h"
#include "ui_log.h"
#include "ui_utils.h"

namespace {
const char* const kObj = "MenuDisplayCtrl";
}

void restartBoard(const BoardRestartOps& ops) {
    const unsigned int start = ops.nowMs();
    ops.showShutdown();
    ops.stopRecording();

    ops.quitLogger();
    ops.sleepMs(100);
    int countdown = 10;
    // Each poll asks the logger again. It gives up after eleven waits of 150 ms, and the log then
    // shows -1; 10 means the first poll here found it ended.
    while (!ops.quitLogger()) {
        ops.sleepMs(150);
        if (countdown-- == 0) break;
    }
    UI_LOG(kObj, "loggerCtrl Quit Waiting %d", countdown);

    // The recorder closes its files before the card goes: a bounded wait of its own, then
    // SIGKILL (the logger's countdown gave no wait at all at 0 and no end at -1).
    if (int pid = ops.recorderPid()) {
        ops.closeRecorder();
        bool gone = false;
        for (int i = 0; i < RECORDER_CLOSE_SECONDS && !gone; i++) {
            UI_LOG(kObj, "pid = %d", pid);
            gone = ops.recorderGone(pid);
            if (!gone) ops.sleepMs(1000);
        }
        // Asked once more because the recorder may have ended during the last 1 s sleep.
        if (!gone && !ops.recorderGone(pid)) {
            UI_LOG(kObj, "recorder %d did not close: killed", pid);
            ops.killRecorder(pid);
        }
    }

    // Up to six tries, 500 ms each; a card still mounted after that does not stop the restart.
    for (int i = 0; i < 6; i++) {
        ops.unmount();
        ops.sleepMs(500);
        if (!ops.isMounted()) {
            UI_LOG(kObj, "MMC Unmount OK");
            break;
        }
    }
    ops.sync();
    // Adding the clock's period before the modulo keeps the difference right across a wrap: start
    // 999000 and now 1500 give 2500, so 2500 ms are still slept.
    const unsigned int elapsed = (ops.nowMs() + 1000000u - start) % 1000000u;
    if (elapsed < 5000) ops.sleepMs(5000 - elapsed);
    ops.resetAndReboot();
}

void restartBoardNow() {
    BoardRestartOps ops;
    ops.nowMs = [] { return uiEnv().ms_stamp(); };
    ops.sleepMs = [](unsigned int ms) { uiEnv().sleep_ms(ms); };
    ops.showShutdown = [] {
        setLcdRefreshEnable(false);
        if (popupCtrl) {
            popupCtrl->show(false);
            popupCtrl->popup_shutdown(120);
        }
        setLcdRefreshEnable(true);
        lcdRefresh();
    };
    ops.stopRecording = [] { recorderStopFlag = 1; };
    ops.quitLogger = [] {
        // Without a logger there is nothing to wait for.
        if (!loggerCtrl) return true;
        loggerCtrl->quit();
        return loggerCtrl->isQuit();
    };
    ops.recorderPid = [] { return int(recorderPid); };
    ops.closeRecorder = [] {
        if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_RECORDER_CLOSE, 0);
    };
    ops.recorderGone = [](int pid) {
        // waitpid gives 0 while the child runs and -1 once it was collected elsewhere; both end
        // the loop, and the process check decides.
        int status;
        // The supervisor waits for the same child: either wait may collect it.
        while (waitpid(pid, &status, WNOHANG) == pid) {
        }
        return !isProcessAlive(pid);
    };
    ops.killRecorder = [](int pid) {
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
    };
    ops.isMounted = [] { return isMmcMounted() != 0; };
    // The mount point as the board's mount table names it.
    ops.unmount = [] { uiEnv().run_argv({uiPath("/bin/umount"), "/mnt/SD0"}); };
    ops.sync = [] { uiEnv().run_argv({uiPath("/bin/sync")}); };
    ops.resetAndReboot = [] {
        for (;;) {
            if (MicomLink* link = micomLink) link->sendReset();
            uiEnv().sleep_ms(1000);
            uiEnv().run_argv({uiPath("/sbin/reboot")});
            uiEnv().sleep_ms(1000);
        }
    };
    restartBoard(ops);
    for (;;) pause();
}
