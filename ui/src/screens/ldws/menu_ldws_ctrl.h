// The lane-departure settings screen and its calibration screen (a member of it): the power
// paths clear their recorder and mode words before a power-down.
#pragma once

#include "base/screen_ctrl.h"

class MenuLdwsCtrl : public ScreenCtrl {
  public:
    MenuLdwsCtrl();
    BaseCtrl* getCalibCtrl();
    void runTimeOutEvent() override;
    bool init() override;
    void runHandleInput() override {}
    void releaseImages() override {}
};
extern MenuLdwsCtrl* menuLdwsCtrl;
