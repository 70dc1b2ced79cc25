// The lane-departure settings screen: the warning on or off, the speed it warns from, the
// warning sound, and the lane calibration (automatic or, once calibrated, manual) in its own
// screen. Opening a calibration starts recording (lane detection needs live capture) and takes
// the recorder's notices from the live screen; leaving stops recording again and hands them
// back. After a calibration was stored, closing this screen copies it into the tiny storage.
// The power paths clear its recorder and mode words, and its calibration screen's, before a
// power-down (and end a running calibration: calibration()->endCalibration()).
#pragma once

#include <atomic>
#include <memory>

#include "screens/ldws/calib_ldws_ctrl.h"
#include "screens/menu/settings_ctrl.h"

class MenuLdwsCtrl : public SettingsCtrl {
  public:
    MenuLdwsCtrl();
    ~MenuLdwsCtrl() override;
    BaseCtrl* getCalibCtrl() { return calibScreen.get(); }
    CalibLdwsCtrl* calibration() { return calibScreen.get(); }

    bool init() override;
    void getSysInfo() override;
    void setSysInfo() override;
    void show(bool open) override;
    bool unload() override;
    void startTimer() override;
    void runHandleInput() override;
    void runRecordEvent(std::string status, std::string value) override;
    void runTimeOutEvent() override;
    void buttons_getPress(MMSWindow* window, int x, int y) override;

    enum Action { ON_OFF, BEEP, SPEED, AUTO, MAN, SAVE, BACK, REDRAW, NONE };
    // Runs `action` on the input timer's thread once the screen is idle (dropped after 50
    // tries 5 ms apart).
    void queueAction(int action);

  private:
    void updateButtonImages();
    // Pictures of a button without its index states: plain while inert.
    void drawPlain(MMSWidget* w, const std::string& base, bool active, int index);
    void prepareCalibration();
    void openCalibration(int automatic);
    // Save and back: recording restarted for a calibration is stopped again first.
    void leave();
    void onTinyDefSavingThread();

    std::atomic<int> sawReady{0}, sawDrive{0}, sawParking{0};
    std::atomic<int> pendingAction{NONE};
    int onOffIndex = 0;
    std::unique_ptr<CalibLdwsCtrl> calibScreen;
    MMSTimer* tinySaveTimer = nullptr;
    sigc::connection tinySaveConnection;
};
extern MenuLdwsCtrl* menuLdwsCtrl;
