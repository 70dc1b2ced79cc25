// A screen that is declared but not built yet: it logs what is asked of it and changes
// nothing, so the screens that open it work meanwhile. A screen's own folder replaces it.
#pragma once

#include <string>

#include "base/screen_ctrl.h"
#include "ui_log.h"

class PendingScreen : public ScreenCtrl {
  public:
    PendingScreen(const std::string& name, const std::string& dialog) : ScreenCtrl(name, dialog) {}
    void show(bool open) override { UI_LOG(name.c_str(), "show %d (screen not built yet)", open); }
    bool init() override { return false; }
    void runHandleInput() override { finishInput(); }
    void releaseImages() override {}
};
