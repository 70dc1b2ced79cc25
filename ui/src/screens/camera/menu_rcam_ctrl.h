// The rear camera settings screen: the recording frame rate (2018), the rear camera in parking
// recordings (2016), the resolution shown on a button that does nothing, and the rear picture
// screen.
#pragma once

#include <memory>

#include "screens/camera/menu_rbright_ctrl.h"
#include "screens/menu/settings_ctrl.h"

class MenuRcamCtrl : public SettingsCtrl {
  public:
    MenuRcamCtrl();

  protected:
    // A new rear frame rate restarts the capture only while the rear camera records.
    void applyToHardware(const SysInfo& before) override;

  private:
    std::unique_ptr<MenuRbrightCtrl> imageScreen;  // built once, opened from its button
};
