#include "screens/card/menu_info_ctrl.h"

#include <unistd.h>

#include <cstdio>

#include "core/card_sys.h"
#include "core/popup_ctrl.h"
#include "ui_log.h"

namespace {

// Normal, event and parking percentages by split, as the formatter gives them.
const char* const kSplit[6][3] = {{"20", "20", "50"}, {"20", "10", "60"}, {"30", "20", "40"},
                                  {"40", "10", "40"}, {"50", "20", "20"}, {"50", "10", "30"}};
const char* const kLabels[] = {"f_cam_res", "f_cam_frame", "r_cam_res", "r_cam_frame", "m_drv_nor",
                               "m_drv_evt", "m_prk_mot",   "speaker",   "version"};
// Under the theme's image folder, as every picture of the screen (the silver dialog names only
// silver pictures).
const char* const kLedBase = "menu_info/img_setting_informationbg";

}  // namespace

MenuInfoCtrl::MenuInfoCtrl() : SettingsCtrl("MenuInfoCtrl", "menu_info.xml") {
    setTable({{"back"}, {"factory"}});
    decorWidgets = {"title", "panel", "led"};
}

std::string MenuInfoCtrl::infoText(const std::string& w, const SysInfo& r,
                                   const std::string& shown) {
    if (w == "f_cam_res") return "1280x720p";
    if (w == "r_cam_res") return "720x480p";
    if (w == "f_cam_frame") return r.f_frame ? "30" : "15";
    if (w == "r_cam_frame") return r.r_frame ? "30" : "15";
    const bool split = r.mmc_ratio >= 0 && r.mmc_ratio <= 5;
    if (w == "m_drv_nor") return split ? kSplit[r.mmc_ratio][0] : shown;
    if (w == "m_drv_evt") return split ? kSplit[r.mmc_ratio][1] : shown;
    if (w == "m_prk_mot") return split ? kSplit[r.mmc_ratio][2] : shown;
    if (w == "speaker") {
        if (r.speaker == 0) return "OFF";
        return r.speaker >= 1 && r.speaker <= 4 ? "Volume " + std::to_string(r.speaker) : shown;
    }
    if (w == "version") {
        char v[32];
        snprintf(v, sizeof v, "ver %d.%03d", 1, 56);
        return v;
    }
    return shown;
}

void MenuInfoCtrl::showInfo(bool live) {
    if (!live && popupCtrl && popupCtrl->popup_factory_reset(30)) {
        while (popupCtrl->isOpened()) {
        }  // each look sleeps 10 ms
        popupCtrl->show(false);
        if (popupCtrl->isYes()) {
            SysInfo* defaults = getDefaultSysInfo();
            if (!writeSysInfo(SYSINFO_PATH, defaults))
                UI_LOG(name.c_str(), "%s not written", SYSINFO_PATH);
            restoreDefaultSysInfo();
            setMemRatio(defaults->mmc_ratio);
            for (;;) pause();
        }
    }
    if (!window) return;
    const SysInfo& rec = *getSysInfoRecord();
    for (const char* n : kLabels) {
        auto* l = dynamic_cast<MMSLabelWidget*>(window->findWidget(n));
        if (l) l->setText(infoText(n, rec, l->getText()));
    }
    MMSWidget* led = window->findWidget("led");
    if (led && rec.f_led >= 0 && rec.f_led <= 2) {
        const std::string held = led->getImage();
        setIndexedImage(led, imageRoot() + kLedBase, rec.f_led);
        MMSImageManager* images = window->getImageManager();
        if (images && !held.empty()) images->releaseImage(held);
    }
}

void MenuInfoCtrl::setMemRatio(int ratio) {
    factoryResetCard(ratio);
}

bool MenuInfoCtrl::handleButton(const std::string& n) {
    if (n != "factory") return false;
    showInfo(false);
    return true;
}
