// Stand-in until this screen is built.
#include "screens/camera/menu_fcam_ctrl.h"

MenuFcamCtrl::MenuFcamCtrl() : PendingScreen("MenuFcamCtrl", "menu_fcam.xml") {}
