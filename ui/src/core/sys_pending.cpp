// Log-only stubs and stand-ins (see sys_pending.h). None fakes a result a caller relies on:
// queries answer "absent".
#include "core/sys_pending.h"

#include <unistd.h>

#include "core/sys_ctrl.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {
const char* const kLater = "(not built yet)";
}

void micomLinkMain() {
    UI_LOG("SysCtrl", "microcontroller link %s", kLater);
}

void requestDirectReboot() {
    UI_LOG("SysCtrl", "requestDirectReboot");
    if (sysCtrl) sysCtrl->shutdownEvent = 0;
    uiEnv().run_shell(uiPath("/sbin/reboot"));
    for (;;) pause();  // the board resets under us
}

void requestShutDown() {
    UI_LOG("SysCtrl", "requestShutDown %s", kLater);
}

void powerOffAfterRecorderClose() {
    UI_LOG("SysCtrl", "power-off after the recorder's close %s", kLater);
}

void chkBatteryTimerStart() {
    UI_LOG("SysCtrl", "battery timer start %s", kLater);
}

void stopBatteryTimer() {
    UI_LOG("SysCtrl", "battery timer stop %s", kLater);
}

void checkMemoryCardBootSys() {
    UI_LOG("SysCtrl", "card check at boot %s", kLater);
}

void loadDebugConfig() {
    UI_LOG("SysCtrl", "debug.xml %s", kLater);
}

void loggerStart() {
    UI_LOG("LoggerCtrl", "start %s", kLater);
}
void loggerWrite(const char* tag, const char* text) {
    UI_LOG("LoggerCtrl", "[%s] %s %s", tag, text, kLater);
}
void audioPlayerStart() {
    UI_LOG("AudioPlayCtrl", "start %s", kLater);
}
void audioPlayerSetVolume(int index) {
    UI_LOG("AudioPlayCtrl", "restore volume %d %s", index, kLater);
}
bool setSpeakerVolume(int index) {
    UI_LOG("Utils", "speaker volume %d %s", index, kLater);
    return true;
}
void popupShowMessage(const std::string& file, int seconds) {
    UI_LOG("PopupCtrl", "%s for %d s %s", file.c_str(), seconds, kLater);
}
void popupSetSilverTheme(bool on) {
    UI_LOG("PopupCtrl", "silver %d %s", on, kLater);
}
void initFrontCamera() {
    UI_LOG("Utils", "initFrontCamera %s", kLater);
}
int rearCameraApplyBrightness(int bright, int shade, int sharp) {
    UI_LOG("Utils", "rear image %d %d %d %s", bright, shade, sharp, kLater);
    return 0;
}
int isRearCameraDetected() {
    return 0;
}
int isGpsDetected() {
    return 0;
}
int isNaviDetected() {
    return 0;
}
int setupFatRegions() {
    UI_LOG("Utils", "setupFatRegions %s", kLater);
    return 0;
}
int queryKeepRegionSize() {
    return 0;
}
void connectDisplayTimer() {}
void connectLcdRefreshTimer() {}
void setDispatching(bool) {}
void setGpsPower(bool on) {
    UI_LOG("BaseCtrl", "GPS power %d %s", on, kLater);
}
void setBacklight(bool on) {
    UI_LOG("BaseCtrl", "backlight %d %s", on, kLater);
}
void setMicMute(int mute) {
    UI_LOG("BaseCtrl", "microphone mute %d %s", mute, kLater);
}
void rcamBootInit() {
    UI_LOG("RcamCtrl", "boot frames %s", kLater);
}
void rcamPowerStamp() {}
void rcam_UpdateWaiting() {}
void rcamWriteInitTable() {
    UI_LOG("RcamCtrl", "register table %s", kLater);
}
void rcamSerialWrite(int command, int address, int value) {
    UI_LOG("RcamCtrl", "write %d %d %d %s", command, address, value, kLater);
}
