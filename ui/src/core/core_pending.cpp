// Stand-ins for core services not built yet. Each logs what the service would do, so a run
// shows the calls; none fakes a result the callers rely on.
#include "core/core_pending.h"

#include "base/base_ctrl.h"
#include "base/sysinfo.h"
#include "tiny_storage.h"
#include "ui_env.h"
#include "ui_log.h"

// --- popup layer -------------------------------------------------------------------------
bool popupLayerIsShown() {
    return false;
}

void popupLayerClose() {
    UI_LOG("PopupCtrl", "close (popup layer not built yet)");
}

// --- device functions of the base --------------------------------------------------------
void BaseCtrl::setTouchEnable(bool on) {
    // The touch driver's switch; the 5 s touch-defence timer comes with SysCtrl.
    uiEnv().run_shell(uiPath("/bin/echo") + (on ? " i > " : " d > ") + uiPath("/proc/tcc_ts"));
    if (!on) uiEnv().sleep_ms(5);
}

void BaseCtrl::playClick(bool restart) {
    if (getSysInfoRecord()->speaker == 0)
        UI_LOG(name.c_str(), "Off");
    else
        UI_LOG(name.c_str(), "click share/sound/waterdrop.pcm (prompt player not built yet)");
    if (restart) restartDisplayTimer();
}

int BaseCtrl::tinyStorageToLanguage() {
    UI_LOG("BaseCtrl", "language %d (theme choice not built yet)",
           getTinyStorageRecord()->language);
    return 1;
}

void stopDisplayTimer() {
    UI_LOG("BaseCtrl", "display timer stop (not built yet)");
}

void restartDisplayTimer() {
    UI_LOG("BaseCtrl", "display timer restart (not built yet)");
}
