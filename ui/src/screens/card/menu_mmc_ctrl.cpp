#include "screens/card/menu_mmc_ctrl.h"

#include "base/sysinfo.h"
#include "core/debug_switches.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "screens/card/card_reformat.h"
#include "ui_env.h"

MenuMmcCtrl::MenuMmcCtrl() : SettingsCtrl("MenuMmcCtrl", "menu_mmc.xml", true) {
    setTable({
        {"save"},
        {"back"},
        {"mmc_ratio", 6, &SysInfo::mmc_ratio, "menu_mmc/btn_setting_memory_alloc"},
        {"mmc_format"},
    });
    decorWidgets = {"title", "space1", "space2"};
}

void MenuMmcCtrl::setSysInfo() {
    const int pos = getButtonsConnItemPos("mmc_ratio");
    SysInfo* r = getSysInfoRecord();
    if (pos == r->mmc_ratio) return;
    if (askYesNo(&PopupCtrl::popup_mmc_ratio, 30)) {
        r->mmc_ratio = pos;
        writeSysInfo(SYSINFO_PATH, r);
        setMemRatio(pos);  // does not return: the board reboots
    }
    getSysInfo();
}

bool MenuMmcCtrl::handleButton(const std::string& name) {
    if (name != "mmc_format") return false;
    if (askYesNo(&PopupCtrl::popup_mmc_data, 30)) {
        lcdAutoRefresh(false);
        // The split the card is formatted with is the stored one (its tiny-storage mirror).
        setMemRatio(getSysInfoRecord()->mmc_ratio);
        return true;
    }
    getSysInfo();  // also drops an unsaved change of the split
    return true;
}

void MenuMmcCtrl::setMemRatio(int ratio) {
    reformatAndReboot(ratio, Reformat::Split);
}

void MenuMmcCtrl::afterPush() {
    DebugConfig cfg;
    if (loadDebugConfigFile(uiPath(DEBUG_XML_PATH), cfg, [] { return 0; }) && cfg.debugFFAT)
        checkCardFileSystem();
}
