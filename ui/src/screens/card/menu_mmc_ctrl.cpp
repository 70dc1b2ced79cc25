#include "screens/card/menu_mmc_ctrl.h"

#include <mntent.h>
#include <unistd.h>

#include "core/card_sys.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/ui_state.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {
constexpr int kSplits = 6;
constexpr int kQuestionSeconds = 30;
}  // namespace

MenuMmcCtrl::MenuMmcCtrl() : SettingsCtrl("MenuMmcCtrl", "menu_mmc.xml") {
    setTable({
        {"save"},
        {"back"},
        {"mmc_ratio", kSplits, &SysInfo::mmc_ratio, "menu_mmc/btn_setting_memory_alloc"},
        {"mmc_format"},
    });
}

bool MenuMmcCtrl::ask(int (PopupCtrl::*popup)(int), int seconds) {
    if (!popupCtrl || !(popupCtrl->*popup)(seconds)) return false;
    while (popupCtrl->isOpened()) {
    }  // each look sleeps 10 ms
    popupCtrl->show(false);
    return popupCtrl->isYes();
}

void MenuMmcCtrl::setSysInfo() {
    SysInfo* rec = getSysInfoRecord();
    const int pos = getButtonsConnItemPos("mmc_ratio");
    if (pos == rec->mmc_ratio) return;
    if (!ask(&PopupCtrl::popup_mmc_ratio, kQuestionSeconds)) {
        getSysInfo();
        return;
    }
    rec->mmc_ratio = pos;
    if (!writeSysInfo(SYSINFO_PATH, rec)) UI_LOG(name.c_str(), "%s not written", SYSINFO_PATH);
    setMemRatio(pos);
    for (;;) pause();
}

void MenuMmcCtrl::setMemRatio(int ratio) {
    reformatCard(ratio);
}

bool MenuMmcCtrl::handleButton(const std::string& n) {
    if (n != "mmc_format") return false;
    if (ask(&PopupCtrl::popup_mmc_data, kQuestionSeconds)) {
        lcdAutoRefresh(false);
        runDiskFormat();
        for (;;) pause();
    }
    getSysInfo();  // also drops an unsaved change of the split
    return true;
}

void MenuMmcCtrl::afterPush() {
    if (!debugSwitches.debugFFAT) return;
    FILE* f = setmntent(uiPath("/proc/mounts").c_str(), "r");
    if (!f) return;
    while (struct mntent* m = getmntent(f)) {
        // The device goes to the checker as one argument, never through a shell.
        if (std::string(m->mnt_dir) == "/mnt/SD0")
            uiEnv().run_argv({"./bin/fsck.fat", m->mnt_fsname});
    }
    endmntent(f);
}
