// The system page: the speaker volume, heard at once while it is stepped, and the entries to
// the protection, display, sensitivity, clock and lane-departure pages. Left without saving,
// the stored volume is heard again.
#pragma once

#include "screens/clock/menu_timezone_ctrl.h"
#include "screens/ldws/menu_ldws_ctrl.h"
#include "screens/menu/settings_ctrl.h"
#include "screens/system/menu_display_ctrl.h"
#include "screens/system/menu_protect_ctrl.h"
#include "screens/system/menu_sens_ctrl.h"

class MenuSystemCtrl : public SettingsCtrl {
  public:
    MenuSystemCtrl();
    // Closes without saving; the stored volume comes back when another was being heard.
    void runTimeOutEvent() override;

    MenuDisplayCtrl& display() { return displayCtrl; }
    MenuSensCtrl& sensitivity() { return sensCtrl; }
    MenuProtectCtrl& protection() { return protectCtrl; }

  protected:
    bool handleButton(const std::string& name) override;
    void valueChanged(const SettingsButton& b, int index) override;

    MenuDisplayCtrl displayCtrl;
    MenuSensCtrl sensCtrl;
    MenuProtectCtrl protectCtrl;
    MenuTimeZoneCtrl timeZoneCtrl;
    MenuLdwsCtrl ldwsCtrl;
};
