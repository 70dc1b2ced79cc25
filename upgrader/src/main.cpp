/*
 * Starts the updater: prepares the platform and signal handlers, sets the volume and, once the
 * framework is up, lets SysCtrl run until it returns. If the framework fails to start, the process
 * sleeps until a handled signal arrives.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "board_path.h"
#include "device.h"
#include "mms.h"
#include "sys_ctrl.h"
#include "ui_env.h"
#include "ui_log.h"
#include "upg_utils.h"

namespace {

// The card driver's private request; its result does not matter to the update.
void sdFatIoctl() {
    int fd = dev_open("/mnt/SD0", O_RDONLY);
    // Without the device the request is skipped.
    if (fd < 0) return;
    dev_ioctl(fd, 0x80017214, nullptr);
    dev_close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    platform_init(argv[0]);
    uiLogSetStamped(false);
    sdFatIoctl();
    setSignalHandlers();
    uiEnv().run_shell(uiPath("/usr/bin/amixer") + " cset numid=17 26");
    if (mmsInit(829, argc, argv, "./etc/diskorc_arm.xml", "ZenTrova", "KERU Solution")) {
        SysCtrl* ctrl = new SysCtrl();
        ctrl->run();
        ctrl->stopLink();
    } else {
        while (handledSignals() == 0) pause();
    }
    UI_LOG_AS("main", "main", "Exit Zentrova");
    return 0;
}
