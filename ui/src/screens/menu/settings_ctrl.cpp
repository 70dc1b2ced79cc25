/*
 * Runs a screen from its table of rows: opening registers the buttons and draws the record's
 * values, and input then changes only the indexes the buttons hold. The shared record stays as it
 * was until save() compares each index with its field, so leaving by any other way drops the
 * edits. show() does the opening and closing under uiMutex, and runHandleInput() ends each action
 * with finishInput(). The picture helpers pair each replaced image with one release, which keeps
 * the image manager's counts balanced.
 */
#include "screens/menu/settings_ctrl.h"

#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "ui_log.h"

SettingsCtrl::SettingsCtrl(const std::string& name, const std::string& dialogFile, bool fromHub,
                           int notices)
    : ScreenCtrl(name, dialogFile, notices), fromHub(fromHub) {}

void SettingsCtrl::setTable(std::vector<SettingsButton> table) {
    rows = std::move(table);
}

// The pointer leads into `rows`, so it holds only until setTable() replaces the table; an unknown
// name gives null.
const SettingsButton* SettingsCtrl::row(const std::string& n) const {
    for (const SettingsButton& b : rows)
        if (b.name == n) return &b;
    return nullptr;
}

// The theme is read at each call, so a change of silverTheme shows from the next draw on.
std::string SettingsCtrl::imageRoot() {
    return silverTheme ? "share/silver_images/" : "share/images/";
}

// With the plain theme, "menu_sensitive/btn_setting_motion" becomes
// "share/images/menu_sensitive/btn_setting_motion"; the draw adds the index and the ending.
std::string SettingsCtrl::imageBase(const SettingsButton& b) {
    return imageRoot() + b.images;
}

// False does not prove that the screen is closed: it also comes back for a screen already open and
// for a failed init(), which leaves the window loaded. Callers therefore test `window`.
bool SettingsCtrl::loadingCurrentWindows() {
    if (window) {
        UI_LOG(name.c_str(), "%s", alreadyOpenText.c_str());
        return false;
    }
    // Without a window there is nothing to initialise: the screen stays closed.
    if (!loadDialog()) {
        UI_LOG(name.c_str(), "%s loadDialog() Error", name.c_str());
        return false;
    }
    bool ok = init();
    if (!ok) UI_LOG(name.c_str(), "%s init() Error", name.c_str());
    armOpened();
    return ok;
}

bool SettingsCtrl::init() {
    if (!window) return false;
    connectInput();
    // Registration comes before getSysInfo(), which sets positions on the buttons by name.
    for (const SettingsButton& b : rows) setButtonsConn(window, 0, b.name, b.states);
    getSysInfo();
    // A press kept from an earlier window must not be acted on in this one.
    pressedWidget = nullptr;
    return true;
}

void SettingsCtrl::getSysInfo() {
    if (!window) return;
    const SysInfo* r = getSysInfoRecord();
    for (const SettingsButton& b : rows) {
        if (!b.isValue()) continue;
        setButtonsConnItemPos(b.name, r->*b.field);
        // The picture follows the position the button holds (a stored value out of its range
        // shows as 0, which is what a save would store).
        drawValue(window->findWidget(b.name), imageBase(b), getButtonsConnItemPos(b.name));
    }
}

void SettingsCtrl::drawValue(MMSWidget* w, const std::string& base, int index) {
    if (!w) return;
    // The paths are copied first, because the next call overwrites the attributes and the old
    // names would be lost to the release below.
    const std::string held[] = {w->getImage(), w->getSelImage(), w->getImage_p(),
                                w->getSelImage_p()};
    setIndexedButtonImages(w, index, base);
    // The new pictures are held before the old ones go, so a file drawn again is not decoded
    // anew.
    MMSImageManager* images = w->getRootWindow() ? w->getRootWindow()->getImageManager() : nullptr;
    if (!images) return;
    for (const std::string& p : held)
        if (!p.empty()) images->releaseImage(p);
}

void SettingsCtrl::redraw(const SettingsButton& b) {
    if (window && b.isValue())
        drawValue(window->findWidget(b.name), imageBase(b), getButtonsConnItemPos(b.name));
}

// Counts go by attribute, not by file: a picture used as both normal and selected image is
// released twice. The attributes keep their paths, so a second call would release them again.
void releaseWidgetPictures(MMSWidget* w) {
    if (!w) return;
    for (const std::string& p :
         {w->getImage(), w->getSelImage(), w->getImage_p(), w->getSelImage_p()})
        if (!p.empty()) mmsImageManager()->releaseImage(p);
}

void setWidgetPictures(MMSWidget* w, const std::string& normal, const std::string& pressed) {
    if (!w) return;
    const std::string held[] = {w->getImage(), w->getSelImage(), w->getImage_p(),
                                w->getSelImage_p()};
    // Each file is set on two attributes, so it is held twice.
    w->setImage(normal);
    w->setSelImage(normal);
    w->setImage_p(pressed);
    w->setSelImage_p(pressed);
    for (const std::string& p : held)
        if (!p.empty()) mmsImageManager()->releaseImage(p);
}

void releaseWindowBackground(MMSWindow* w) {
    if (!w) return;
    const std::string p = w->getBgImage();
    if (!p.empty()) mmsImageManager()->releaseImage(p);
}

void setWindowBackground(MMSWindow* w, const std::string& path) {
    if (!w) return;
    const std::string held = w->getBgImage();
    w->setBgImage(path);
    if (!held.empty()) mmsImageManager()->releaseImage(held);
}

void SettingsCtrl::releaseWidgetImages(MMSWidget* w) {
    if (window) releaseWidgetPictures(w);
}

void SettingsCtrl::releaseImages() {
    if (!window) return;
    for (const SettingsButton& b : rows) releaseWidgetImages(window->findWidget(b.name));
    for (const std::string& n : decorWidgets) releaseWidgetImages(window->findWidget(n));
}

SettingsCtrl::SaveResult SettingsCtrl::save() {
    SysInfo* r = getSysInfoRecord();
    // This copy lets the hooks tell which fields the save changed.
    const SysInfo before = *r;
    bool changed = false;
    for (const SettingsButton& b : rows) {
        if (!b.isValue()) continue;
        int index = getButtonsConnItemPos(b.name);
        if (index == r->*b.field) continue;
        r->*b.field = index;
        changed = true;
        // `changed` is already set here, so a field without a code still gets written.
        if (b.code == 0) continue;
        int value = b.value ? b.value(index) : index;
        // A failed send is only logged; the new value stays in the record and goes into the file.
        if (!systemMsgQ || !systemMsgQ->sendQ(MSG_TYPE_SYSTEM, b.code, value))
            UI_LOG(name.c_str(), "%s: code %d not sent", b.name.c_str(), b.code);
    }
    if (!changed) return lastSave = UNCHANGED;
    applyToHardware(before);
    bool written = writeSysInfo(SYSINFO_PATH, r);
    lastSave = written ? SAVED : WRITE_FAILED;
    showSaveResult(written, before);
    return lastSave;
}

void SettingsCtrl::setSysInfo() {
    save();
}

void showSaveOutcome(const std::string& who, bool written, int seconds) {
    if (!written) UI_LOG(who.c_str(), "%s not written", SYSINFO_PATH);
    if (!popupCtrl) return;
    if (written)
        popupCtrl->popup_save_check(seconds, true);
    else
        popupCtrl->showMessage("popup_save_error", "popup_save_error.xml", 2, true);
}

void SettingsCtrl::showSaveResult(bool written, const SysInfo&) {
    showSaveOutcome(name, written);
}

void SettingsCtrl::runHandleInput() {
    MMSWidget* w = pressedWidget;
    // The name is copied because the branches below may close the screen. No pressed widget gives
    // an empty name, which skips them all.
    const std::string n = w ? w->getName() : "";
    if (!n.empty() && !handleButton(n)) {
        const SettingsButton* b = row(n);
        if (n == "save") {
            setSysInfo();
            closeScreen();
        } else if (n == "back") {
            // The indexes changed here are dropped: the next opening shows the record.
            closeScreen();
        } else if (b && b->isValue()) {
            // The button's index has already advanced by now; only its picture and the live effect
            // remain.
            redraw(*b);
            valueChanged(*b, getButtonsConnItemPos(n));
        } else if (b && b->opens) {
            b->opens->show(true);
        }
    }
    // Reached from every branch, also after the screen closed itself, so the next touch is not
    // blocked.
    finishInput();
}

void SettingsCtrl::show(bool open) {
    uiMutex.lock();
    if (open) {
        bool wasOpen = window != nullptr;
        loadingCurrentWindows();
        // Only a window that this call loaded is pushed; opening an open screen again would
        // otherwise stack a second set.
        if (!wasOpen && window) {
            beforePush();
            pushWindows(window, nullptr, nullptr, nullptr, nullptr, true, true, true, true, true);
            afterPush();
        }
        // Also when nothing could open: the hub must not stay inert for good.
        if (fromHub) hubActionPending = 0;
    } else if (window) {
        // The pop comes before unload() because it still needs the window that unload() gives up.
        popWindows(true);
        if (!isClosing()) setTouchEnable(false);
        unload();
        if (!isClosing()) setTouchEnable(true);
    }
    uiMutex.unlock();
}
