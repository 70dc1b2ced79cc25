// The live view: the permanent screen under all others. Not in the registry; the dispatcher
// calls it after the registered controllers.
#pragma once

#include <string>

#include "base/screen_ctrl.h"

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
