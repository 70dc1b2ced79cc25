#include "popup_ctrl.h"

#include "ui_log.h"
#include "upg_utils.h"

PopupCtrl* popupCtrl = nullptr;

std::string upgradePicture(int language, const std::string& file) {
    const char* folder = language == 1 ? "English" : language == 2 ? "Japan" : "Korea";
    return std::string("share/images/popup/upgrade/") + folder + "/" + file;
}

PopupCtrl::PopupCtrl(MMSDialogManager* dm, MMSWindow* parent)
    : PopupLayer(dm, parent, displayRefresh) {
    progressTimer = new MMSTimer(false);
    progressTimer->timeOut.connect(sigc::mem_fun(*this, &PopupCtrl::show_progress_bar));
}

PopupCtrl::~PopupCtrl() {
    progressTimer->stop();
    delete progressTimer;
}

void PopupCtrl::stopProgress() {
    progressTimer->stop();
}

int PopupCtrl::showPicture(const char* op, const std::string& dialog, const std::string& picture,
                           int seconds, bool withBar, int barSeconds) {
    if (!popupWindow) {
        UI_LOG_AS(name.c_str(), op, "Popup Error: no popup layer");
        return 0;
    }
    stopProgress();
    if (!loadChildPopupDialog(dialog)) {
        UI_LOG_AS(name.c_str(), op, "Popup Error");
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        if (childWindow) childWindow->setBgImage(picture);
    }
    if (withBar) {
        // The bar is a second child of the layer, closed and deleted with the popup.
        if (!formatNotiloadChildPopupDialog("share/script/upgrade_progressbar.xml"))
            UI_LOG_AS(name.c_str(), op, "no progress bar");
        tickCount = 2;
        fullTicks = (barSeconds > 0 ? barSeconds : seconds) * 10;
        // A popup held open (no display time) waits for work of unknown length: its bar stops
        // short of the end until releaseProgress.
        tickLimit = seconds > 0 ? fullTicks.load() : fullTicks * 9 / 10;
        widthFactor = 60;
        lastWidth = 0;
    }
    displaySeconds = seconds;
    show(true);
    if (withBar) {
        {
            std::lock_guard<std::recursive_mutex> lk(childLock);
            if (formatWindow) {
                formatWindow->setWidth(std::to_string(widthForTick(2, widthFactor)) + "px");
                formatWindow->show();
                formatWindow->raiseToTop();
            }
        }
        progressTimer->start(100);
    }
    displayRefresh();
    return 1;
}

int PopupCtrl::popup_firmware_upgrade(int seconds, int language, int barSeconds) {
    return showPicture("popup_firmware_upgrade", "share/script/popup_upgrade.xml",
                       upgradePicture(language, "sysup.png"), seconds, true, barSeconds);
}

int PopupCtrl::popup_sys_off(int seconds, int language) {
    return showPicture("popup_sys_off", "share/script/popup_sysoff.xml",
                       upgradePicture(language, "sysdown.png"), seconds, false, 0);
}

int PopupCtrl::popup_upgrade_fail(int seconds, int language) {
    return showPicture("popup_upgrade_fail", "share/script/popup_sysfail.xml",
                       upgradePicture(language, "sysfail.png"), seconds, false, 0);
}

void PopupCtrl::releaseProgress() {
    tickLimit = fullTicks.load();
}

void PopupCtrl::fillProgress() {
    tickLimit = fullTicks.load();
    tickCount = fullTicks - 1;
    show_progress_bar();
}

void PopupCtrl::show_progress_bar() {
    int t = tickCount;
    if (t >= tickLimit) return;
    int w = widthForTick(t, widthFactor);
    {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        if (!formatWindow) return;  // closed meanwhile
        formatWindow->setWidth(std::to_string(w) + "px");
    }
    lastWidth = w;
    tickCount = t + 1;
    if ((t + 1) % 3 == 1) displayRefresh();
}
