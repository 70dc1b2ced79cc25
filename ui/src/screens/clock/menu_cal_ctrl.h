// Touch calibration: three targets give the affine map from raw panel points to the screen,
// three more check it; a passed check applies the map at once and saves it. While the page is
// loaded the framework's calibration is off and touches arrive raw.
#pragma once

#include <ctime>

#include "screens/clock/touch_cal.h"
#include "screens/menu/settings_ctrl.h"

class MenuCalCtrl : public SettingsCtrl {
  public:
    MenuCalCtrl();

    bool loadDialog() override;
    bool init() override;
    bool loadingCurrentWindows() override;
    void show(bool open) override;
    bool unload() override;
    void runHandleInput() override;
    void releaseImages() override;
    // The passed calibration into sysenv.cfg and the tiny-storage record, then the popup.
    void setSysInfo() override;
    void getSysInfo() override {}

    int step() const { return calStep; }
    MMSWindow* bottomWindow() const { return bottom; }
    const double* coefficients() const { return calCoef; }

  private:
    // The main window's touches, on the framework's input thread.
    bool onCalInput(MMSWindow* w, MMSInputEvent* event);
    void advanceCalStep();
    void showOnly(int group, int which);  // group 0 calibration, 1 check; which -1: none
    void guide(const char* image);
    void complete();

    static constexpr const char* kPoints[6] = {"point10", "point01", "point21",
                                               "point00", "point11", "point20"};
    MMSWidget* points[6] = {};
    MMSWindow* bottom = nullptr;
    sigc::connection calConnection;
    sigc::connection bottomConnection;
    TouchPoint rawPoint[3];
    TouchPoint lastPoint;
    TouchPoint calTarget[3];
    TouchPoint checkTarget[3];
    int calStep = 0;
    double calCoef[6] = {};
    bool passed = false;  // a check passed since this opening
};
