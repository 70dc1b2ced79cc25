// The information screen: read-only facts of the set-up (camera sizes and rates, the card's
// split, the speaker level, the version, the front LED's picture) and the factory reset.
#pragma once

#include <string>

#include "screens/menu/settings_ctrl.h"

class MenuInfoCtrl : public SettingsCtrl {
  public:
    MenuInfoCtrl();
    // Fills the screen from the live record; with `live` false it first asks for the factory
    // reset (a yes writes the defaults, reformats and reboots: no return).
    void showInfo(bool live);
    // The factory reset's reformat with `ratio` and the reboot (no return).
    void setMemRatio(int ratio);

    // The texts of the facts, by widget name, for a record (the screen shows these).
    static std::string infoText(const std::string& widget, const SysInfo& rec,
                                const std::string& shown);

  protected:
    bool handleButton(const std::string& name) override;
    void beforePush() override { showInfo(true); }
};
