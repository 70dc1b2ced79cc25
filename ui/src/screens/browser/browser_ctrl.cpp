// Stand-in until this screen is built.
#include "screens/browser/browser_ctrl.h"

#include "screens/screen_services.h"

#include "ui_log.h"

BaseCtrl* browserInstance = nullptr;

BrowserCtrl::BrowserCtrl() : PendingScreen("BrowserCtrl", "browser.xml") {}
void BrowserCtrl::showEvtFileLists(time_t from, time_t to) {
    UI_LOG(name.c_str(), "showEvtFileLists %ld %ld (screen not built yet)", (long)from, (long)to);
}
