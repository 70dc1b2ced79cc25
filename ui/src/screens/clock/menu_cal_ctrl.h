// Touch calibration.
#pragma once

#include <ctime>

#include "screens/pending_screen.h"

class MenuCalCtrl : public PendingScreen {
  public:
    MenuCalCtrl();
};
