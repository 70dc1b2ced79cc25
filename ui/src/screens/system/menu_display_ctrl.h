// The display page: the screen time-out, the live view's buttons, the two camera LEDs and
// the start view, whose fifth position is the silver look. The values are only stored; a
// change into or out of the silver look is saved and restarts the board.
#pragma once

#include "screens/clock/menu_cal_ctrl.h"
#include "screens/menu/settings_ctrl.h"

class MenuDisplayCtrl : public SettingsCtrl {
  public:
    static constexpr int SILVER_LOOK = 4;

    MenuDisplayCtrl();
    void setSysInfo() override;

  protected:
    // The restart for a theme change; never returns on the board.
    virtual void setZoomINReboot();
    // A theme change announces the restart instead of the plain "saved".
    void showSaveResult(bool written, const SysInfo& before) override;

    bool themeChange = false;

    MenuCalCtrl calCtrl;
};
