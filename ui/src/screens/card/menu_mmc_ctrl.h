// The SD-card settings screen: the card's split between the recording regions, saved by a
// reformat and reboot, and a reformat with the current split.
#pragma once

#include <ctime>

#include "screens/menu/settings_ctrl.h"

class MenuMmcCtrl : public SettingsCtrl {
  public:
    MenuMmcCtrl();

    // A changed split asks "popup_mmc_ratio": yes stores it, writes sysenv.cfg and reformats;
    // no shows the stored split again. Unchanged: nothing.
    void setSysInfo() override;
    // Stores the split in the record and sysenv.cfg, then reformats with it; never returns.
    void applySplit(int ratio);
    // The reformat with `ratio` and the reboot; never returns.
    void setMemRatio(int ratio);

  protected:
    bool handleButton(const std::string& name) override;
    void afterPush() override;
};
