// Stand-in until this screen is built.
#include "screens/clock/menu_cal_ctrl.h"

MenuCalCtrl::MenuCalCtrl() : PendingScreen("MenuCalCtrl", "menu_cal.xml") {}
