// The SD-card settings screen.
#pragma once

#include <ctime>

#include "screens/pending_screen.h"

class MenuMmcCtrl : public PendingScreen {
  public:
    MenuMmcCtrl();
};
