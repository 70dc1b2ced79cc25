// The protection page: the battery cut-off voltage, the parking time limit and the two heat
// limits. It only stores them; the power rules read them at each check.
#pragma once

#include "screens/menu/settings_ctrl.h"

class MenuProtectCtrl : public SettingsCtrl {
  public:
    MenuProtectCtrl();

  protected:
    // The voltage button shows the 24 V values while the battery is a 24 V one, at every draw.
    std::string imageBase(const SettingsButton& b) override;
};
