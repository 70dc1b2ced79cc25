// Stand-in until this screen is built.
#include "screens/clock/menu_timezone_ctrl.h"

MenuTimeZoneCtrl::MenuTimeZoneCtrl() : PendingScreen("MenuTimeZoneCtrl", "menu_timezone.xml") {}
