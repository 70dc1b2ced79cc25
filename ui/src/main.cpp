// dashui: prepares the hardware, starts the framework, then either the factory test screen
// (PRODUCT.log on the card) or the system controller, the live screen and the recorder,
// which the main thread then supervises.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio_play.h"
#include "board_contract.h"
#include "board_path.h"
#include "core/crash_handler.h"
#include "core/device_utils.h"
#include "core/power_ctrl.h"
#include "core/rcam_link.h"
#include "core/sys_ctrl.h"
#include "core/sys_pending.h"
#include "core/ui_state.h"
#include "mms.h"
#include "screens/product/product_ctrl.h"
#include "screens/screen_services.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {

// Takes a board path and maps it with uiPath before the test. A failed access of whatever kind
// counts as absent, so an unreadable card looks like one without the file.
bool exists(const std::string& boardPath) {
    return access(uiPath(boardPath).c_str(), F_OK) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    platform_init(argv[0]);
    setSignalHandlers();
    uiEnv().run_shell(uiPath("/usr/bin/amixer") + " -q cset numid=17 26");
    initFrontCamera();
    char marker[64];
    snprintf(marker, sizeof marker, "%s/%s", "/mnt/SD0", "PRODUCT.log");
    // Decided once, before the framework starts, because it steers two places: the rear-camera
    // start below and the choice of screen after mmsInit.
    const bool factory = exists(marker);
    if (!factory) {
        rcamBootInit();
        rcamPowerStamp();
    }
    // A failed start does not end the process: it skips both screens, finds no recorder pid and
    // runs on to the wait and the reboot request at the end.
    const bool up = mmsInit(829, argc, argv, "./etc/diskorc_arm.xml", "Zentrova", "KERU Solution");
    if (up && !factory) {
        sysCtrl = new SysCtrl();
        sysCtrl->initialize();
        if (exists("/mnt/SD0/HM1375.cfg")) {
            uiEnv().run_shell("cat " + uiPath("/nand1/nt142.RAW") + "  > " + uiPath("/dev/fb0"));
            tunning_hm1375();
        }
        if (exists("/mnt/SD0/HM0435.cfg")) {
            char cmd[128];
            snprintf(cmd, sizeof cmd, "/bin/cat %s",
                     uiPath(zr::board_contract::kRearCameraEnable).c_str());
            uiEnv().run_shell(cmd);
            uiEnv().run_shell("cat " + uiPath("/nand1/hm0435.RAW") + "  > " + uiPath("/dev/fb0"));
            tunning_hm0435();
        }
        // The order matters from here: both controllers exist before their signal is connected,
        // and the live window is shown before the recorder starts.
        new LiveCtrl();
        new ModeCtrl();
        liveCtrl->connectModeSignal();
        liveCtrl->show(true);
        startRecorder();
    } else if (up) {
        runProductScreen();  // never returns
    } else {
        UI_LOG("main", "framework did not start: no recorder");
    }
    // Holds the main thread for as long as the recorder is supervised. Without a pid it falls
    // straight through.
    if (recorderPid > 0) monitorRecord(recorderPid);
    // Cleared before the five-second wait, so other threads do not take the old pid for a running
    // recorder.
    recorderPid = 0;
    uiEnv().sleep_ms(5000);
    uiEnv().run_shell("ps");
    UI_LOG("main", "Dravix Process Died");
    // A recorder that the UI stopped itself is no reason to reboot. The process then stays in
    // pause until a signal handler has run.
    if (!recorderStopFlag) requestDirectReboot();
    pause();
    UI_LOG("main", "Exit Zentrova");
    return 0;
}
