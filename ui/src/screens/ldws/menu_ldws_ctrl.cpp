// Stand-in until the lane-departure screens are built.
#include "screens/ldws/menu_ldws_ctrl.h"

#include "ui_log.h"

MenuLdwsCtrl* menuLdwsCtrl = nullptr;

namespace {
const char* const kPending = "(screen not built yet)";
}

MenuLdwsCtrl::MenuLdwsCtrl() : ScreenCtrl("MenuLdwsCtrl", "menu_ldws.xml") {
    menuLdwsCtrl = this;
}
BaseCtrl* MenuLdwsCtrl::getCalibCtrl() {
    return nullptr;
}
void MenuLdwsCtrl::runTimeOutEvent() {
    UI_LOG(name.c_str(), "runTimeOutEvent %s", kPending);
}
bool MenuLdwsCtrl::init() {
    return false;
}
