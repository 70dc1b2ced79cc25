// The rear camera settings screen.
#pragma once

#include <ctime>

#include "screens/pending_screen.h"

class MenuRcamCtrl : public PendingScreen {
  public:
    MenuRcamCtrl();
};
