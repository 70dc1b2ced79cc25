// What the core of dashui calls in the screens. Each screen's own folder replaces its
// stand-in in screens_pending.cpp as it arrives.
#pragma once

#include <string>

#include "base/screen_ctrl.h"

// Live view: the permanent screen under all others. Not in the registry; the dispatcher
// calls it after the registered controllers.
class LiveCtrl : public ScreenCtrl {
  public:
    LiveCtrl();  // publishes liveCtrl and starts its queueing worker
    // Connects the mode controller's rear-camera signal (main calls it once both exist).
    void connectModeSignal();
    void runRecordEvent(std::string status, std::string value) override;
    void runTimeOutEvent() override;
    void show(bool open) override;
    // The display off (true) or back (false) for heat.
    void setTempLcdOff(bool off);
    // Takes the navigation report as the TV-output state.
    void applyNaviDetect();
    bool init() override;
    void runHandleInput() override;
    void releaseImages() override {}
};
extern LiveCtrl* liveCtrl;

enum ModeEventCode {
    MODE_STOP = 1,
    MODE_START = 2,
    MODE_RCAMIN = 4,
    MODE_RCAMOUT = 8,
    MODE_ACCHI = 16,
    MODE_ACCLO = 32,
    MODE_ACCNOTEQUAL = 0x10000040,
};

// The mode controller: no window; one mode event at a time on its own worker.
class ModeCtrl : public ScreenCtrl {
  public:
    ModeCtrl();  // registers and publishes modeCtrl
    // Queues one mode event and returns at once.
    void postModeEvent(int code);
    void runTimeOutEvent() override;
    void show(bool) override {}
    bool init() override { return true; }
    void runHandleInput() override {}
    void releaseImages() override {}
};
extern ModeCtrl* modeCtrl;

// The recordings browser, reached on display time-outs and mode changes when it exists.
extern BaseCtrl* browserInstance;

// The factory test screen, built in place of SysCtrl when /mnt/SD0/PRODUCT.log exists:
// screens/product/product_ctrl.h.

// The lane-departure settings screen and its calibration screen (a member of it): the power
// paths clear their recorder and mode words before a power-down.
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

// Camera sensor tuning.
void tunning_hm1375();  // front sensor from /mnt/SD0/HM1375.cfg
void tunning_hm0435();  // rear sensor from /mnt/SD0/HM0435.cfg over the rear-camera UART
void set_hm1375(int sharp, int shade, int bright);
