#include "screens/browser/browser_links.h"

#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "mms.h"
#include "msg_codes.h"

std::atomic<bool> browserModeEventWaiting{false};

namespace {
std::atomic<bool> playerActive{false};
}

bool browserModeEventPending() {
    return browserModeEventWaiting.load();
}

void browserSetPlayerActive(bool active) {
    playerActive = active;
}

bool browserPlayerActive() {
    return playerActive.load();
}

void browserClearHubAction() {}

bool inside(MMSWidget* w, int x, int y) {
    if (!w) return false;
    MMSFBRectangle r = w->getGeometry();
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

bool popupOpen() {
    return popupCtrl && popupCtrl->isOpened();
}

void send(int code, int value) {
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, code, value);
}
