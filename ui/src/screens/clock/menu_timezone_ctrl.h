// Date, time and time zone.
#pragma once

#include <ctime>

#include "screens/pending_screen.h"

class MenuTimeZoneCtrl : public PendingScreen {
  public:
    MenuTimeZoneCtrl();
};
