// The information screen and the factory reset.
#pragma once

#include <ctime>

#include "screens/pending_screen.h"

class MenuInfoCtrl : public PendingScreen {
  public:
    MenuInfoCtrl();
};
