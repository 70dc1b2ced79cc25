// Stand-in until this screen is built.
#include "screens/camera/menu_rcam_ctrl.h"

MenuRcamCtrl::MenuRcamCtrl() : PendingScreen("MenuRcamCtrl", "menu_rcam.xml") {}
