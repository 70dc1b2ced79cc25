/*
 * Shows the updater's popups by loading a dialog as the child of the popup layer, filling in its
 * picture or texts and then showing the layer. Picture popups go through showPicture, which can
 * add a second child window as the progress bar; notices and questions go through showFields. Two
 * timers drive what moves: show_progress_bar widens the bar and updateTimeOut steps the loading
 * pictures. Ticks and callers share the child windows under childLock and the counters as atomics,
 * so a tick first checks that its window is still there.
 */
#include "popup_ctrl.h"

#include "ui_log.h"
#include "upg_utils.h"

// Null until SysCtrl::run creates the popups; it must be set before systemUpgrade, which uses it
// directly.
PopupCtrl* popupCtrl = nullptr;

std::string upgradePicture(int language, const std::string& file) {
    const char* folder = language == 1 ? "English" : language == 2 ? "Japan" : "Korea";
    return std::string("share/images/popup/upgrade/") + folder + "/" + file;
}

PopupCtrl::PopupCtrl(MMSDialogManager* dm, MMSWindow* parent)
    : PopupLayer(dm, parent, displayRefresh) {
    // Both timers repeat: they are started once and their ticks decide for themselves when nothing
    // is left to draw.
    progressTimer = new MMSTimer(false);
    progressTimer->timeOut.connect(sigc::mem_fun(*this, &PopupCtrl::show_progress_bar));
    loadingBlackTimer = new MMSTimer(false);
    loadingBlackTimer->timeOut.connect(sigc::mem_fun(*this, &PopupCtrl::updateTimeOut));
}

PopupCtrl::~PopupCtrl() {
    // The timers call members of this object, so they are stopped before they are deleted.
    progressTimer->stop();
    loadingBlackTimer->stop();
    delete progressTimer;
    delete loadingBlackTimer;
}

void PopupCtrl::stopProgress() {
    progressTimer->stop();
}

int PopupCtrl::showPicture(const char* op, const std::string& dialog, const std::string& picture,
                           int seconds, bool withBar, int barSeconds, int factor) {
    if (!popupWindow) {
        UI_LOG_AS(name.c_str(), op, "Popup Error: no popup layer");
        return 0;
    }
    // A bar timer left from the previous popup would otherwise go on counting while the windows
    // and limits are replaced.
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
        // The timer ticks every 100 ms, so ten ticks make a second: barSeconds 90 gives 900 ticks,
        // and with seconds 0 the limit becomes 810.
        fullTicks = (barSeconds > 0 ? barSeconds : seconds) * 10;
        // A popup held open (no display time) waits for work of unknown length: its bar stops
        // short of the end until releaseProgress.
        tickLimit = seconds > 0 ? fullTicks.load() : fullTicks * 9 / 10;
        widthFactor = factor;
        lastWidth = 0;
    }
    // Set before show so that the layer finds this popup's display time, not the last one's.
    displaySeconds = seconds;
    show(true);
    if (withBar) {
        {
            std::lock_guard<std::recursive_mutex> lk(childLock);
            if (formatWindow) {
                // The bar is drawn once at its starting width, 2 px, before the timer takes over
                // at the same tick count.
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

// Raises the limit only; the running timer then carries the bar on from where it stood, e.g. from
// tick 810 towards 900.
void PopupCtrl::releaseProgress() {
    tickLimit = fullTicks.load();
}

// Sets the count to the last tick and draws it at once: with 900 ticks, tick 899 at factor 60
// gives 899 * 60 / 86 = 627 px.
void PopupCtrl::fillProgress() {
    tickLimit = fullTicks.load();
    tickCount = fullTicks - 1;
    show_progress_bar();
}

void PopupCtrl::show_progress_bar() {
    int t = tickCount;
    // At the limit the timer is left running and its ticks do nothing, which is what lets
    // releaseProgress resume the bar.
    if (t >= tickLimit) return;
    int w = widthForTick(t, widthFactor);
    {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        if (!formatWindow) return;  // closed meanwhile
        formatWindow->setWidth(std::to_string(w) + "px");
    }
    lastWidth = w;
    tickCount = t + 1;
    // The screen is refreshed on every third step only, i.e. when the new count is 4, 7, 10 and so
    // on, about every 300 ms.
    if ((t + 1) % 3 == 1) displayRefresh();
}

// No separate bar time is given, so the bar runs over `seconds` itself: 90 s ends at 899 * 50 / 86
// = 522 px.
int PopupCtrl::popup_isp_upgrade(int seconds, int language) {
    return showPicture("popup_isp_upgrade", "share/script/popup_upgrade.xml",
                       upgradePicture(language, "ispup.png"), seconds, true, 0, 50);
}

// Display time 0 and no bar: it stays up until show(false) or the next popup.
int PopupCtrl::popup_start_upgrade() {
    return showPicture("popup_start_upgrade", "share/script/popup_upgrade.xml",
                       "share/images/popup/upgrade/start.png", 0, false, 0);
}

// The buttons are connected and the fields filled under childLock before the layer is shown, so
// the popup appears complete. A missing label or image widget is skipped, while a missing button
// cancels the popup.
int PopupCtrl::showFields(const char* op, const std::string& file, int seconds, bool answers,
                          const std::vector<std::pair<std::string, std::string>>& texts,
                          const std::string& imageWidget, const std::string& image) {
    if (!popupWindow || !loadChildPopupDialog(scriptPath(file))) {
        UI_LOG_AS(name.c_str(), op, "Popup Error");
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        if (!childWindow) return 0;
        bool ok = true;
        if (answers) {
            MMSWidget* x = childWindow->findWidget("popup-l-x");
            ok = connectAnswers(true) && x;
            if (ok)
                closeConnection = x->onClick.connect(sigc::mem_fun(*this, &PopupCtrl::onNoClicked));
        } else if (file == "popup_save_set.xml") {
            // This dialog has a close cross but no yes and no buttons, so only the cross is
            // connected, and it answers no.
            MMSWidget* x = childWindow->findWidget("popup-l-x");
            ok = x != nullptr;
            if (ok)
                closeConnection = x->onClick.connect(sigc::mem_fun(*this, &PopupCtrl::onNoClicked));
        }
        if (!ok) {
            // Never shown, so no display time would free the layer: close it now.
            UI_LOG_AS(name.c_str(), op, "a button of %s is missing", file.c_str());
            runClose();
            return 0;
        }
        for (const auto& t : texts)
            if (auto* l = dynamic_cast<MMSLabelWidget*>(childWindow->findWidget(t.first)))
                l->setText(t.second);
        if (!imageWidget.empty())
            if (MMSWidget* w = childWindow->findWidget(imageWidget)) w->setImage(image);
    }
    displaySeconds = seconds;
    show(true);
    return 1;
}

int PopupCtrl::show_L3_Window(int seconds, const std::string& t1, const std::string& t2,
                              const std::string& t3, const std::string& image) {
    return showFields("show_L3_Window", "popup_l3.xml", seconds, true,
                      {{"popup-l-label1", t1}, {"popup-l-label2", t2}, {"popup-l-label3", t3}},
                      "popup-l-img", image);
}

int PopupCtrl::show_L2_Window(int seconds, const std::string& t1, const std::string& t2,
                              const std::string& image) {
    return showFields("show_L2_Window", "popup_l.xml", seconds, true,
                      {{"popup-l-label1", t1}, {"popup-l-label2", t2}}, "popup-l-img", image);
}

int PopupCtrl::show_M2_Window(int seconds, const std::string& t1, const std::string& t2) {
    return showFields("show_M2_Window", "popup_m2.xml", seconds, true,
                      {{"popup-m-1", t1}, {"popup-m-2", t2}});
}

int PopupCtrl::show_M_Window(int seconds, const std::string& text) {
    return showFields("show_M_Window", "popup_m.xml", seconds, true, {{"popup-l-x-1", text}});
}

int PopupCtrl::popup_save_check(int seconds, const std::string& text) {
    return showFields("popup_save_check", "popup_save_set.xml", seconds, false,
                      {{"popup-l-x-1", text}});
}

int PopupCtrl::show_full_l_Window(int seconds, const std::string& text, const std::string& image) {
    return showFields("show_full_l_Window", "popup_full_l.xml", seconds, false,
                      {{"popup-full-l1-label", text}}, "popup-full-l1-img", image);
}

int PopupCtrl::show_full_l2_Window(int seconds, const std::string& t1, const std::string& t2,
                                   const std::string& image) {
    if (!showFields("show_full_l2_Window", "popup_full_l2.xml", seconds, false,
                    {{"popup-full-l2-label1", t1}, {"popup-full-l2-label2", t2}},
                    "popup-full-l2-img", image))
        return 0;
    // The bar here is only drawn, as progressTimer is not started. The popup counts as shown even
    // when the bar cannot be loaded.
    if (formatNotiloadChildPopupDialog("share/script/upgrade_progressbar.xml")) {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        if (formatWindow) {
            formatWindow->show();
            formatWindow->raiseToTop();
        }
    }
    return 1;
}

int PopupCtrl::show_rear_cam_Window(int seconds, const std::string& text,
                                    const std::string& image) {
    return showFields("show_rear_cam_Window", "popup_rcam.xml", seconds, false,
                      {{"popup-rcam-label", text}}, "popup-rcam-img", image);
}

int PopupCtrl::showloadingWindow(int seconds) {
    if (!showFields("showloadingWindow", "popup_new_loading.xml", seconds, false, {})) return 0;
    {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        // Remembers which child the pictures belong to, so that updateTimeOut can tell when
        // another popup has taken its place.
        loadingChild = childWindow;
    }
    frameCounter = 0;
    loadingBlackTimer->start(100);
    return 1;
}

void PopupCtrl::updateTimeOut() {
    // While the layer is hidden the frame number stands still and the timer keeps running.
    if (!isShown()) return;
    int c = frameCounter;
    {
        std::lock_guard<std::recursive_mutex> lk(childLock);
        // The animation's child may have closed meanwhile: its widgets are gone with it.
        if (!childWindow || childWindow != loadingChild) {
            loadingBlackTimer->stop();
            return;
        }
        // Counts 0 to 5 show pictures 1 to 6; at 6 and 7 the sixth picture stays, so a round takes
        // eight ticks, about 800 ms.
        if (c <= 5)
            if (MMSWidget* w = childWindow->findWidget("loading"))
                w->setImage("share/images/loading/loading-black-" + std::to_string(c + 1) + ".png");
    }
    frameCounter = c >= 7 ? 0 : c + 1;
}
