// The front camera settings screen: the recording frame rate (code 2017), the resolution shown
// on a button that does nothing, and the front picture screen.
#pragma once

#include <memory>

#include "screens/camera/menu_fbright_ctrl.h"
#include "screens/menu/settings_ctrl.h"

// 30 for the frame-rate index 1, 15 for 0: what 2017 and 2018 carry.
int fpsOfIndex(int index);

class MenuFcamCtrl : public SettingsCtrl {
  public:
    MenuFcamCtrl();

  protected:
    // A new frame rate needs the capture restarted when recording resumes.
    void applyToHardware(const SysInfo& before) override;

  private:
    std::unique_ptr<MenuFbrightCtrl> imageScreen;  // built once, opened from its button
};
