// The front camera settings screen.
#pragma once

#include <ctime>

#include "screens/pending_screen.h"

class MenuFcamCtrl : public PendingScreen {
  public:
    MenuFcamCtrl();
};
