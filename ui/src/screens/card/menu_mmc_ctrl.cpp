// Stand-in until this screen is built.
#include "screens/card/menu_mmc_ctrl.h"

MenuMmcCtrl::MenuMmcCtrl() : PendingScreen("MenuMmcCtrl", "menu_mmc.xml") {}
