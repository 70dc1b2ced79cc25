// The information screen: the recorder's set-up at a glance, and the factory reset.
#pragma once

#include <ctime>

#include "screens/menu/settings_ctrl.h"

class MMSLabelWidget;

class MenuInfoCtrl : public SettingsCtrl {
  public:
    MenuInfoCtrl();

    // Registers back and factory and looks up the page's labels and picture; false when one
    // is missing.
    bool init() override;
    void getSysInfo() override {}
    void setSysInfo() override {}
    // Fills the page from the live record; with `live` false it first asks for the factory
    // reset, which does not come back when confirmed.
    void showInfo(bool live);
    // The defaults to sysenv.cfg and the record, then the factory reformat; never returns.
    void factoryReset();
    // The factory reformat with `ratio` and the reboot; never returns.
    void setMemRatio(int ratio);

  protected:
    bool handleButton(const std::string& name) override;
    void beforePush() override { showInfo(true); }

  private:
    MMSLabelWidget* labels[9] = {};
    MMSWidget* led = nullptr;
};
