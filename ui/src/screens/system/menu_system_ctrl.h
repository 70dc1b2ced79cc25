// The system settings hub.
#pragma once

#include <ctime>

#include "screens/pending_screen.h"

class MenuSystemCtrl : public PendingScreen {
  public:
    MenuSystemCtrl();
};
