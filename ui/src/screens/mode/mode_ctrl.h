// The mode controller: no window; one mode event at a time on its own worker.
#pragma once

#include "base/screen_ctrl.h"

enum ModeEventCode {
    MODE_STOP = 1,
    MODE_START = 2,
    MODE_RCAMIN = 4,
    MODE_RCAMOUT = 8,
    MODE_ACCHI = 16,
    MODE_ACCLO = 32,
    MODE_ACCNOTEQUAL = 0x10000040,
};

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
