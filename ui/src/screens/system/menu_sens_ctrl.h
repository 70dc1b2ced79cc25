// The sensitivity page: parking motion, parking impact and driving impact, sent to the
// recorder when saved.
#pragma once

#include "screens/menu/settings_ctrl.h"

class MenuSensCtrl : public SettingsCtrl {
  public:
    MenuSensCtrl();
};
