// The SD-card settings screen: the split of the card between the normal, parking and event
// regions (saving a new split reformats the card and reboots), and a reformat with the
// current split.
#pragma once

#include <string>

#include "screens/menu/settings_ctrl.h"

class PopupCtrl;

class MenuMmcCtrl : public SettingsCtrl {
  public:
    MenuMmcCtrl();
    // A changed split: asks, then stores it, writes the record and reformats (no return).
    void setSysInfo() override;
    // The reformat with `ratio` and the reboot; returns only when that cannot go ahead.
    void setMemRatio(int ratio);

  protected:
    bool handleButton(const std::string& name) override;
    // The card's file-system check on opening (debug switch debugFFAT).
    void afterPush() override;

  private:
    // Shows a yes/no popup and waits for its answer; false when not shown or answered no.
    bool ask(int (PopupCtrl::*popup)(int), int seconds);
};
