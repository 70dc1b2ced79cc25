#include "screens/system/menu_system_ctrl.h"

#include "audio_play.h"

MenuSystemCtrl::MenuSystemCtrl() : SettingsCtrl("MenuSystemCtrl", "menu_system.xml", true) {
    setTable({
        {"save"},
        {"back"},
        {"speaker", 5, &SysInfo::speaker, "menu_system/btn_setting_speaker"},
        {"volt", &protectCtrl},
        {"display", &displayCtrl},
        {"sensitivity", &sensCtrl},
        {"time", &timeZoneCtrl},
        {"ldws", &ldwsCtrl},
    });
}

void MenuSystemCtrl::valueChanged(const SettingsButton&, int index) {
    // The only value button: the level is heard at once; it is stored only on save.
    setSpeakerVolume(index);
}

bool MenuSystemCtrl::handleButton(const std::string& n) {
    if (n != "back") return false;
    // Always, also without a change: the level heard becomes the stored one again.
    setSpeakerVolume(getSysInfoRecord()->speaker);
    closeScreen();
    return true;
}

void MenuSystemCtrl::runTimeOutEvent() {
    const int stored = getSysInfoRecord()->speaker;
    if (getWindow() && getButtonsConnItemPos("speaker") != stored) setSpeakerVolume(stored);
    show(false);
}
