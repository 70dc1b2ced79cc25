/*
 * Passes requests of the browser and the player on to the mode controller, the popup and the
 * recorder's queue. The global pointers are checked for null, so before those objects exist the
 * questions answer false and the commands do nothing.
 */
#include "screens/browser/browser_links.h"

#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "mms.h"
#include "msg_codes.h"
#include "screens/mode/mode_ctrl.h"

std::atomic<bool> browserModeEventWaiting{false};

bool browserModeEventPending() {
    return browserModeEventWaiting.load() || (modeCtrl && modeCtrl->isModeEventPending());
}

void browserSetPlayerActive(bool active) {
    if (modeCtrl) modeCtrl->setPlayerActive(active);
}

bool browserPlayerActive() {
    return modeCtrl && modeCtrl->isPlayerActive();
}

void browserClearHubAction() {
    hubActionPending = 0;
}

bool inside(MMSWidget* w, int x, int y) {
    if (!w) return false;
    MMSFBRectangle r = w->getGeometry();
    // The far edges are outside: x = 5 with width 10 covers 5 to 14.
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

bool popupOpen() {
    return popupCtrl && popupCtrl->isOpened();
}

void send(int code, int value) {
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, code, value);
}
