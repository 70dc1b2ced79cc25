// Stand-in until this screen is built.
#include "screens/card/menu_info_ctrl.h"

MenuInfoCtrl::MenuInfoCtrl() : PendingScreen("MenuInfoCtrl", "menu_info.xml") {}
