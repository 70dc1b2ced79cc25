// The front picture screen: sharpness, shade and brightness of the front sensor, written to
// its registers on save (all six, whichever changed); no recorder code.
#pragma once

#include "screens/menu/settings_ctrl.h"

class MenuFbrightCtrl : public SettingsCtrl {
  public:
    MenuFbrightCtrl();

  protected:
    void applyToHardware(const SysInfo& before) override;
};
