// The rear picture screen: sharpness, shade and brightness of the rear sensor and the rear
// camera's mounting. On save the mounting goes to the rear module (only while the rear camera
// records; the recorder start sends it again) and the three image registers to the sensor,
// whichever changed; no recorder code.
#pragma once

#include "screens/menu/settings_ctrl.h"

class MenuRbrightCtrl : public SettingsCtrl {
  public:
    MenuRbrightCtrl();

  protected:
    void applyToHardware(const SysInfo& before) override;
};
