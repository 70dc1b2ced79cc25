/*
 * Lets the user set date, time and zone, with the labels as the working copy of the clock. A press
 * selects a field, and a released button is kept in pressedWidget for runHandleInput(). A date or
 * time step writes a fresh clock reading into the labels, reads them back as numbers, steps those,
 * and composes the new clock from the labels. A zone step goes through setTimeZone() instead. In
 * between, a one-second timer redraws the labels, so it has to be stopped and idle before they are
 * released.
 */
#include "screens/clock/menu_timezone_ctrl.h"

#include <cstdio>
#include <cstdlib>

#include "base/sysinfo.h"
#include "clock.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "msg_codes.h"
#include "tiny_storage.h"
#include "ui_env.h"
#include "ui_log.h"
#include "utc_offset.h"

namespace {

const char* const kName = "MenuTimeZoneCtrl";
// The order must match ClockField, whose values index this table as well as `fields` and `labels`.
// Each name with "_label" added is the widget that shows the value.
const char* const kFieldNames[] = {"year", "month", "day", "afternoon", "hour", "minute", "utc"};

std::string zoneKey(int index) {
    char key[32];
    snprintf(key, sizeof key, "UTC_TIMEZONE_%03d_STR", index);
    return key;
}

void sendZone(int index) {
    if (systemMsgQ) systemMsgQ->sendQ(200, MSG_UI_SET_TIMEZONE, index);
}

}  // namespace

MenuTimeZoneCtrl::MenuTimeZoneCtrl() : SettingsCtrl(kName, "menu_timezone.xml") {
    decorWidgets = {"title",  "year", "month", "day", "afternoon", "hour",
                    "minute", "utc",  "back",  "up",  "down"};
    getSysInfo();
}

MenuTimeZoneCtrl::~MenuTimeZoneCtrl() {
    // stop() may leave a callback still running, and that callback uses this object, so the timer
    // is deleted only once it is idle.
    if (clockTimer) clockTimer->stop();
    while (clockTimer && clockTimer->isRunning()) uiEnv().sleep_ms(2);
    clockConnection.disconnect();
    delete clockTimer;
}

bool MenuTimeZoneCtrl::init() {
    if (!window) return false;
    inputConnection.disconnect();
    inputConnection =
        window->onBeforeHandleInput.connect(sigc::mem_fun(*this, &MenuTimeZoneCtrl::onTimeInput));
    for (int i = 0; i < kFields; i++)
        if (!(fields[i] = window->findWidget(kFieldNames[i]))) return false;
    for (int i = 0; i < kFields; i++) {
        labels[i] = dynamic_cast<MMSLabelWidget*>(
            window->findWidget(std::string(kFieldNames[i]) + "_label"));
        if (!labels[i]) return false;
    }
    // `back` is looked up after the fields and labels and cleared by unload(), so the other
    // methods test it alone to know that those widgets exist.
    if (!(back = window->findWidget("back")) || !(up = window->findWidget("up")) ||
        !(down = window->findWidget("down")))
        return false;
    getSysInfo();
    pressedWidget = nullptr;
    return true;
}

void MenuTimeZoneCtrl::getSysInfo() {
    // The stored index is taken as it is; setTimeZone() replaces one outside the table.
    zoneIndex = getTinyStorageRecord()->utcOffset;
}

bool MenuTimeZoneCtrl::loadingCurrentWindows() {
    bool ok = SettingsCtrl::loadingCurrentWindows();
    // Only with every widget found: the labels are what the clock is read from.
    if (!ok || !back) return ok;
    // With a valid stored index this only fills in the zone label; a damaged one is replaced by
    // the default and saved.
    setTimeZone(getTinyStorageRecord()->utcOffset);
    refreshClockLabels();
    // The timer is created once per loaded page; a reload without unload() restarts the same one
    // and adds no second connection.
    if (!clockTimer) {
        clockTimer = new MMSTimer(false);
        clockConnection = clockTimer->timeOut.connect(
            sigc::mem_fun(*this, &MenuTimeZoneCtrl::refreshClockLabels));
    }
    clockTimer->start(1000);
    return ok;
}

void MenuTimeZoneCtrl::afterPush() {
    if (!back) return;
    for (MMSWidget* f : fields) f->setSelected(false);
    selectedField = fields[FIELD_YEAR];
    selectedField->setSelected(true);
    lcdRefresh();
}

bool MenuTimeZoneCtrl::unload() {
    if (clockTimer) clockTimer->stop();
    // A refresh under way ends before the labels go with the window.
    while (clockTimer && clockTimer->isRunning()) uiEnv().sleep_ms(2);
    clockConnection.disconnect();
    delete clockTimer;
    clockTimer = nullptr;
    bool ok = SettingsCtrl::unload();
    selectedField = nullptr;
    // A null `back` turns later input, steps and refreshes into no-ops.
    back = up = down = nullptr;
    for (int i = 0; i < kFields; i++) fields[i] = labels[i] = nullptr;
    return ok;
}

void MenuTimeZoneCtrl::releaseImages() {
    SettingsCtrl::releaseImages();
}

bool MenuTimeZoneCtrl::holds(MMSWidget* w, int x, int y) {
    if (!w) return false;
    MMSFBRectangle r = w->getGeometry();
    // The right and bottom edges are exclusive, so adjoining widgets never both claim a point:
    // with x 100 and width 50, 149 is inside and 150 is not.
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

bool MenuTimeZoneCtrl::onTimeInput(MMSWindow* w, MMSInputEvent* event) {
    if (!back) return true;
    MMSWidget* released = handleButtonInput(w, event);
    // A release that arrives while an earlier action is still busy is dropped. pressedWidget is
    // set before startTimer(), since runHandleInput() reads it.
    if (released && !busy.load()) {
        pressedWidget = released;
        busy = true;
        startTimer();
    }
    return true;
}

void MenuTimeZoneCtrl::buttons_getPress(MMSWindow*, int x, int y) {
    if (busy.load() || !back) return;
    for (int i : {FIELD_YEAR, FIELD_MONTH, FIELD_DAY, FIELD_HOUR, FIELD_MINUTE, FIELD_UTC}) {
        if (!holds(fields[i], x, y)) continue;
        // A field stays selected after the release, and a press outside the fields leaves the
        // selection alone; that is how "up" and "down" know what to step.
        for (MMSWidget* f : fields) f->setSelected(f == fields[i]);
        selectedField = fields[i];
        break;
    }
    for (MMSWidget* b : {back, up, down}) b->setSelected(holds(b, x, y));
    lcdRefresh();
}

MMSWidget* MenuTimeZoneCtrl::buttons_getRelese(MMSWindow*, int x, int y) {
    if (!back) return nullptr;
    for (int i : {FIELD_YEAR, FIELD_MONTH, FIELD_DAY, FIELD_HOUR, FIELD_MINUTE, FIELD_UTC}) {
        if (holds(fields[i], x, y) && fields[i]->isSelected()) {
            playClick(true);
            break;
        }
    }
    MMSWidget* result = nullptr;
    for (MMSWidget* b : {back, up, down}) {
        // A button counts only if the press began on it: pressing "up" and sliding to "down" finds
        // "down" unselected and returns null.
        if (holds(b, x, y) && b->isSelected()) {
            result = b;
            playClick(true);
        }
    }
    for (MMSWidget* b : {back, up, down}) b->setSelected(false);
    return result;
}

void MenuTimeZoneCtrl::runHandleInput() {
    MMSWidget* w = pressedWidget;
    const std::string n = w ? w->getName() : "";
    if (n == "back") {
        setSysInfo();
        show(false);
    } else if (n == "up") {
        stepUp();
    } else if (n == "down") {
        stepDown();
    }
    finishInput();
}

int MenuTimeZoneCtrl::selectedFieldIndex() const {
    for (int i = 0; i < kFields; i++)
        if (selectedField && selectedField == fields[i]) return i;
    // Without a selection the year counts as selected, as index 0 is FIELD_YEAR.
    return 0;
}

ClockFields MenuTimeZoneCtrl::readLabels() const {
    ClockFields f;
    // atoi() reads decimal, so a padded label such as "08" gives 8.
    f.year = atoi(labels[FIELD_YEAR]->getText().c_str());
    f.month = atoi(labels[FIELD_MONTH]->getText().c_str());
    f.day = atoi(labels[FIELD_DAY]->getText().c_str());
    f.hour = atoi(labels[FIELD_HOUR]->getText().c_str());
    f.minute = atoi(labels[FIELD_MINUTE]->getText().c_str());
    return f;
}

void MenuTimeZoneCtrl::step(bool goUp) {
    if (!back) return;
    const int field = selectedFieldIndex();
    if (field == FIELD_UTC) {
        // The step starts from the stored index, and "up" lowers it: 83 becomes 82.
        setTimeZone(clockZoneStep(getTinyStorageRecord()->utcOffset, goUp));
        return;
    }
    // One reading of the clock for both the labels stepped and the seconds kept: labels of the
    // last refresh stepped just after a minute turned set the clock a minute back.
    time_t now = uiEnv().wall_clock();
    struct tm local;
    localtime_r(&now, &local);
    // The labels may be up to a second old, so they are rewritten from this reading before
    // readLabels() takes them.
    showClock(local);
    ClockFields f = readLabels();
    // A refused step, such as the month in 2040, leaves the clock untouched and the labels showing
    // the current time.
    if (!clockStep(f, field, goUp)) return;
    char text[16];
    snprintf(text, sizeof text, "%d", f.year);
    labels[FIELD_YEAR]->setText(text);
    // The 0 fills the place of FIELD_AFTERNOON so that two[i - 1] stays aligned: FIELD_HOUR is 4
    // and reads two[3].
    const int two[] = {f.month, f.day, 0, f.hour, f.minute};
    for (int i = FIELD_MONTH; i <= FIELD_MINUTE; i++) {
        if (i == FIELD_AFTERNOON) continue;
        snprintf(text, sizeof text, "%02d", two[i - 1]);
        labels[i]->setText(text);
    }
    setCurrentClock(local);
    // Redrawing from the clock shows what was really set and brings the AM/PM label in line with a
    // changed hour.
    refreshClockLabels();
}

int MenuTimeZoneCtrl::setCurrentClock() {
    // This form takes the seconds from the clock at the time of the call, not from the reading the
    // labels came from.
    time_t now = uiEnv().wall_clock();
    struct tm local;
    localtime_r(&now, &local);
    return setCurrentClock(local);
}

int MenuTimeZoneCtrl::setCurrentClock(const struct tm& local) {
    if (clockTimer) clockTimer->stop();
    time_t t = clockCompose(readLabels(), local);
    if (t < 0) {
        UI_LOG_AS(kName, "setCurrentClock", "ERROR");
        return -1;
    }
    platform_set_clock(t);
    if (clockTimer) clockTimer->start(1000);
    return 0;
}

void MenuTimeZoneCtrl::setTimeZone(int index) {
    zoneIndex = utc_offset_index_valid(index) ? index : UTC_DEFAULT_ZONE;
    if (labels[FIELD_UTC]) labels[FIELD_UTC]->setText(zoneKey(zoneIndex));
    TinyStorage* tiny = getTinyStorageRecord();
    // The comparison uses the index after the fallback: a stored 250 passed in again becomes the
    // default, differs from the record and is thus repaired.
    if (zoneIndex == tiny->utcOffset) return;
    const int stored = tiny->utcOffset;
    // A damaged stored index is repaired without moving the clock: it counts as the default.
    platform_set_clock(clockZoneMove(uiEnv().wall_clock(), stored, zoneIndex));
    // The moved system time is copied to the hardware clock, kept there as UTC, so that the shift
    // survives a restart.
    uiEnv().run_shell("hwclock -wu\n");
    tiny->utcOffset = zoneIndex;
    sendZone(zoneIndex);
    saveTinyStorage();
    refreshClockLabels();
}

void MenuTimeZoneCtrl::refreshClockLabels() {
    time_t now = uiEnv().wall_clock();
    struct tm local;
    localtime_r(&now, &local);
    showClock(local);
}

void MenuTimeZoneCtrl::showClock(const struct tm& local) {
    // The timer and outside callers can get here through refreshClockLabels() when no page is
    // loaded.
    if (!window || !back) return;
    char text[16];
    snprintf(text, sizeof text, "%d", local.tm_year + 1900);
    labels[FIELD_YEAR]->setText(text);
    const int two[] = {local.tm_mon + 1, local.tm_mday, 0, local.tm_hour, local.tm_min};
    for (int i = FIELD_MONTH; i <= FIELD_MINUTE; i++) {
        if (i == FIELD_AFTERNOON) {
            // The hour label keeps its 0 to 23 range; this text is only shown beside it and
            // readLabels() never reads it.
            strftime(text, sizeof text, "%p", &local);
        } else {
            snprintf(text, sizeof text, "%02d", two[i - 1]);
        }
        labels[i]->setText(text);
    }
}

void MenuTimeZoneCtrl::setSysInfo() {
    TinyStorage* tiny = getTinyStorageRecord();
    if (zoneIndex != tiny->utcOffset) saveTinyStorage();
    // The stored zone is sent even if it did not change during this visit.
    sendZone(tiny->utcOffset);
    // Date and time steps run no hwclock themselves, so this one write on leaving covers them all.
    uiEnv().run_shell(uiPath("/sbin/hwclock") + " -wu\n");
    if (popupCtrl) popupCtrl->popup_save_check(1, true);
}
