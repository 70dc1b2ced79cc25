// The recorder's start on the UI side: cameras into the state the recorder expects, the
// process, and the answer to its start-up handshake with the settings in a fixed order.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/sysinfo.h"
#include "core/sys_ctrl.h"
#include "audio_play.h"
#include "core/device_utils.h"
#include "core/rcam_link.h"
#include "core/sys_pending.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "msgq.h"
#include "screens/screen_services.h"
#include "ui_env.h"
#include "ui_log.h"

// Builds the list without sending anything, so the order of the push_back calls is the order in
// which startRecorder() sends the messages. Both arguments can be changed on the way: the record's
// ldwsOnSwitch and the ignition state in the inputs.
std::vector<std::pair<int, int>> startupSettings(SysInfo& r, StartupInputs& in) {
    std::vector<std::pair<int, int>> out;
    // An offset index outside 0..97 is replaced by 83, so a damaged value never reaches the
    // recorder.
    out.push_back(
        {MSG_UI_SET_TIMEZONE, in.utcOffset >= 0 && in.utcOffset <= 97 ? in.utcOffset : 83});
    if (in.debugGensor) out.push_back({MSG_UI_SET_DEBUG_GSENSOR, 0});
    if (in.debugGps) out.push_back({MSG_UI_SET_DEBUG_GPS, 1});
    out.push_back({MSG_UI_SET_REAR_PARK_REC, r.park_r_rec});
    out.push_back({MSG_UI_SET_FRONT_FPS, r.f_frame ? 30 : 15});
    out.push_back({MSG_UI_SET_REAR_FPS, r.r_frame ? 30 : 15});
    out.push_back({MSG_UI_SET_CHANNEL_COUNT, in.rearPresent ? 2 : 1});
    // Must come before the MSG_UI_SET_ACC entry, so that the recorder gets the forced state too.
    if (r.voltage == 4) in.accState = 1;
    out.push_back({MSG_UI_SET_ACC, in.accState});
    out.push_back({MSG_UI_SET_MOTION_SENSITIVITY, r.motion});
    out.push_back({MSG_UI_PARK_GSENSOR_SENSITIVITY, r.park_sensitive});
    out.push_back({MSG_UI_GSENSOR_SENSORTIVITY, r.drive_sensitive});
    out.push_back({MSG_LDWS_SET_TOP_LINE, r.TopHLineYPoint});
    out.push_back({MSG_LDWS_SET_BOTTOM_LINE, r.BottomHLineYPoint});
    out.push_back({MSG_LDWS_SET_LEFT_TIRE, r.lTireXPoint});
    out.push_back({MSG_LDWS_SET_RIGHT_TIRE, r.rTireXPoint});
    out.push_back({MSG_LDWS_SET_LEFT_OFFSET, r.lOffset});
    out.push_back({MSG_LDWS_SET_RIGHT_OFFSET, r.rOffset});
    out.push_back({MSG_LDWS_CALIB_START, 0});
    // Folds switch and speed into one number: off is 0, and on with ldwsSpeed 0 is 1, with
    // ldwsSpeed 2 it is 3. The added one keeps the lowest speed distinct from off.
    r.ldwsOnSwitch = r.ldwsOnOff ? r.ldwsSpeed + 1 : 0;
    out.push_back({MSG_LDWS_SET_ENABLE, r.ldwsOnSwitch});
    return out;
}

int startRecorder() {
    SysInfo* rec = getSysInfoRecord();
    set_hm1375(rec->f_sharp, rec->f_shade, rec->f_bright);
    // The register table may go out once the module has had its 3 s since power-up, so this wait
    // stays ahead of the write.
    rcam_UpdateWaiting();
    rcamWriteInitTable();
    rcamPowerStamp();
    rearCameraApplyBrightness(rec->r_bright, rec->r_shade, rec->r_sharp);
    const bool present = isRearCameraDetected() != 0;

    pid_t pid = executeCmd("./bin/dravix");
    // A failed launch is stored as 0, so recorderPid never holds a negative number, which kill()
    // and waitpid() would take for a process group or any child.
    recorderPid = pid > 0 ? pid : 0;
    UI_LOG("SysCtrl", "dravix pid %d", static_cast<int>(pid));

    msgq_msg m{};
    // Messages of type MSG_TYPE_UI are taken and dropped until recvQ returns 0 or less; the
    // settings go out after that.
    while (systemMsgQ->recvQ(&m, MSG_TYPE_UI, true) > 0) {
    }
    StartupInputs in;
    in.utcOffset = getTinyStorageRecord()->utcOffset;
    in.accState = accState;
    in.rearPresent = present;
    in.debugGensor = debugSwitches.debugGensor == 1;
    in.debugGps = debugSwitches.debugGps == 1;
    for (const auto& [code, value] : startupSettings(*rec, in))
        systemMsgQ->sendQ(MSG_TYPE_SYSTEM, code, value);
    // Takes back the ignition state that startupSettings() may have forced to 1, so the UI and the
    // recorder agree.
    accState = in.accState;

    // The queue's thread is running before the recorder is told that the configuration is
    // complete, so its answers find a reader.
    systemMsgQ->start();
    while (!systemMsgQ->isStarted()) uiEnv().sleep_ms(1);
    systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_UI_CFG_COMPLETE, 0);
    if (debugSwitches.debugFocus == 1) {
        systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_UI_SET_TVOUT, 1);
        // With the focus switch set the function never returns: the calling thread sleeps here and
        // wakes just for signals.
        for (;;) pause();
    }
    popupShowMessage(present ? "popup_booting.xml" : "popup_c1_booting.xml", 15);
    return 0;
}

int monitorRecord(pid_t pid) {
    for (;;) {
        int status = 0;
        pid_t r;
        do {
            // WUNTRACED makes waitpid return for a stopped child as well; that case is logged at
            // the end of the loop and the wait starts over.
            r = waitpid(pid, &status, WUNTRACED);
        } while (r < 0 && errno == EINTR);
        if (r != pid) {
            // No such child (none was started, or it was reaped elsewhere): nothing to wait for.
            UI_LOG("monitorRecord", "waitpid %d: %s", static_cast<int>(pid), strerror(errno));
            return -1;
        }
        uiEnv().run_shell("ps");
        UI_LOG("monitorRecord", "DVX PID:%d, status:%d\n", static_cast<int>(pid), status);
        if (WIFEXITED(status)) {
            UI_LOG("monitorRecord", "child process exited with value %d\n", WEXITSTATUS(status));
            // This is the raw wait status and not the exit code: on Linux an exit with 1 comes
            // back as 256, so callers need the W... macros.
            return status;
        }
        if (WIFSIGNALED(status)) {
            UI_LOG("monitorRecord", "child process exited due to signal %d\n", WTERMSIG(status));
            return status;
        }
        if (WIFSTOPPED(status))
            UI_LOG("monitorRecord", "child process was stopped by signal %d\n", WSTOPSIG(status));
    }
}
