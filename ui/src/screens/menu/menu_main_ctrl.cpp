// Stand-in until this screen is built.
#include "screens/menu/menu_main_ctrl.h"

#include "ui_log.h"

MenuMainCtrl::MenuMainCtrl() : PendingScreen("MenuMainCtrl", "menu_main.xml") {}
void MenuMainCtrl::openEvtBrowser(time_t from, time_t to) {
    UI_LOG(name.c_str(), "openEvtBrowser %ld %ld (screen not built yet)", (long)from, (long)to);
}
