// The UI's state words as a running system has them while it drives with a ready recorder,
// the start of every live-screen and mode-controller test.
#pragma once

#include "base/base_ctrl.h"
#include "base/sysinfo.h"
#include "core/ui_state.h"

inline void setDrivingState() {
    restoreDefaultSysInfo();
    recordingActive = 1;
    recordMode = 1;
    accState = 1;
    rearLedActive = 1;
    liveStartPending = 0;
    lcdHeatOff = 0;
    naviDetected = 0;
    backlightOn = 1;
    cameraSettingChanged = 0;
    alphaCache = 1;
}
