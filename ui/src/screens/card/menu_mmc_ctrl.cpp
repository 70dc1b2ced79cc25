#include "screens/card/menu_mmc_ctrl.h"

#include "base/sysinfo.h"
#include "core/card_sys.h"
#include "core/debug_switches.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "screens/card/card_common.h"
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
    if (pos == getSysInfoRecord()->mmc_ratio) return;
    if (askYesNo(&PopupCtrl::popup_mmc_ratio, 30))
        applySplit(pos);
    else
        getSysInfo();
}

void MenuMmcCtrl::applySplit(int ratio) {
    SysInfo* r = getSysInfoRecord();
    r->mmc_ratio = ratio;
    // Written before the backup, so the restore brings the new split onto the new card.
    writeSysInfo(SYSINFO_PATH, r);
    setMemRatio(ratio);
}

bool MenuMmcCtrl::handleButton(const std::string& name) {
    if (name != "mmc_format") return false;
    if (askYesNo(&PopupCtrl::popup_mmc_data, 30)) {
        lcdAutoRefresh(false);
        runDiskFormat();  // the split of the tiny-storage record, which mirrors the stored one
    } else {
        getSysInfo();  // also drops an unsaved change of the split
    }
    return true;
}

void MenuMmcCtrl::setMemRatio(int ratio) {
    reformatFromSettings(ratio, SettingsFormat::Split);
}

void MenuMmcCtrl::afterPush() {
    DebugConfig cfg;
    if (loadDebugConfigFile(uiPath(DEBUG_XML_PATH), cfg, [] { return 0; }) && cfg.debugFFAT)
        checkCardFileSystem();
}
