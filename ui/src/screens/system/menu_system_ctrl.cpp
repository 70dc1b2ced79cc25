// Stand-in until this screen is built.
#include "screens/system/menu_system_ctrl.h"

MenuSystemCtrl::MenuSystemCtrl() : PendingScreen("MenuSystemCtrl", "menu_system.xml") {}
