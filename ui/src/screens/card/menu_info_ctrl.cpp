/*
 * Shows the settings record as nine labels and a picture, and starts the factory reset from the
 * same page. init finds the widgets that showInfo fills, both when the page opens and after a
 * declined reset. A confirmed reset runs through factoryReset and setMemRatio into the reformat
 * and does not come back to the page.
 */
#include "screens/card/menu_info_ctrl.h"

#include <cstdio>

#include "base/sysinfo.h"
#include "core/card_sys.h"
#include "core/popup_ctrl.h"
#include "screens/card/card_common.h"

namespace {

// Must keep the order of `texts` in showInfo, which is matched by index: entry 4 is the normal
// share in both.
const char* const kLabels[9] = {"f_cam_res", "f_cam_frame", "r_cam_res", "r_cam_frame", "m_drv_nor",
                                "m_drv_evt", "m_prk_mot",   "speaker",   "version"};

}  // namespace

MenuInfoCtrl::MenuInfoCtrl() : SettingsCtrl("MenuInfoCtrl", "menu_info.xml", true) {
    setTable({{"back"}, {"factory"}});
    decorWidgets = {"title", "info_bg", "led"};
}

bool MenuInfoCtrl::init() {
    if (!SettingsCtrl::init()) return false;
    for (int i = 0; i < 9; i++) {
        labels[i] = dynamic_cast<MMSLabelWidget*>(window->findWidget(kLabels[i]));
        if (!labels[i]) return false;
    }
    led = window->findWidget("led");
    return led != nullptr;
}

void MenuInfoCtrl::showInfo(bool live) {
    if (!live && askYesNo(&PopupCtrl::popup_factory_reset, 30)) factoryReset();
    // Without the widgets from init there is nothing to fill.
    if (!labels[0] || !led) return;
    const SysInfo& r = *getSysInfoRecord();
    const InfoTexts t = infoTexts(r);
    const std::string* texts[9] = {&t.fCamRes, &t.fCamFrame, &t.rCamRes, &t.rCamFrame, &t.normal,
                                   &t.event,   &t.parking,   &t.speaker, &t.version};
    for (int i = 0; i < 9; i++)
        if (!texts[i]->empty()) labels[i]->setText(*texts[i], true);
    if (r.f_led < 0 || r.f_led > 2) return;  // a pattern with no picture: the last one stays
    char image[96];
    snprintf(image, sizeof image, "share/images/menu_info/img_setting_informationbg_%02d.png",
             r.f_led);
    const std::string old = led->getImage();
    // The same picture is neither set nor released again, so the one on display keeps its
    // reference. For a new one, the old path is released only after the widget has switched.
    if (old == image) return;
    led->setImage(image, true, true);
    if (!old.empty() && window && window->getImageManager())
        window->getImageManager()->releaseImage(old);
}

void MenuInfoCtrl::factoryReset() {
    const SysInfo defaults = *getDefaultSysInfo();
    // The defaults go to the card before its settings folder is backed up, so the restore
    // after the reformat brings them back.
    writeSysInfo(SYSINFO_PATH, &defaults);
    restoreDefaultSysInfo();
    setMemRatio(defaults.mmc_ratio);
}

void MenuInfoCtrl::setMemRatio(int ratio) {
    reformatFromSettings(ratio, SettingsFormat::Factory);
}

bool MenuInfoCtrl::handleButton(const std::string& name) {
    if (name != "factory") return false;
    // After a "no" this also refills the page from the record.
    showInfo(false);
    return true;
}
