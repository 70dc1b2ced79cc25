// Log-only stubs of later work, and adapters onto the core's services (see sys_pending.h).
// No stub fakes a result a caller relies on.
#include "core/sys_pending.h"

#include "base/base_ctrl.h"
#include "core/core_services.h"
#include "core/popup_ctrl.h"
#include "core/rcam_link.h"
#include "core/sys_ctrl.h"
#include "ui_env.h"
#include "ui_log.h"

// --- adapters onto the core's services ----------------------------------------------------
void loggerStart() {
    if (loggerCtrl) return;
    loggerCtrl = new LoggerCtrl();
    loggerCtrl->start();
    while (!loggerCtrl->isLogging()) uiEnv().sleep_ms(1);
}
void loggerWrite(const char* tag, const char* text) {
    if (loggerCtrl) loggerCtrl->writeLog(tag, "%s", text);
}
void audioPlayerStart() {
    if (audioPlayCtrl) return;
    audioPlayCtrl = new AudioPlayCtrl();
    audioPlayCtrl->start();
}
void audioPlayerSetVolume(int index) {
    if (audioPlayCtrl) audioPlayCtrl->setVolume(index);
}
void popupShowMessage(const std::string& file, int seconds) {
    if (!popupCtrl) return;
    if (file == "popup_booting.xml")
        popupCtrl->popup_booting(seconds);
    else if (file == "popup_c1_booting.xml")
        popupCtrl->popup_c1_booting(seconds);
    else if (file == "popup_mmc_error.xml")
        popupCtrl->popup_mmc_error(seconds);
    else
        UI_LOG("PopupCtrl", "no popup %s", file.c_str());
}
void popupSetSilverTheme(bool on) {
    if (popupCtrl) popupCtrl->setSilverTheme(on);
}
void setGpsPower(bool on) {
    BaseCtrl::setGpsPower(on ? 1 : 0);
}
void setBacklight(bool on) {
    BaseCtrl::setBacklight(on ? 1 : 0);
}
void setMicMute(int mute) {
    BaseCtrl::setMicMute(mute);
}
void rcamPowerStamp() {
    rcamStampPowerUp();
}
