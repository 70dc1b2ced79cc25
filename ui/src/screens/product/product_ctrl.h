// The factory test mode of dashui: one screen that runs its checks by itself and shows each
// result in its row (front camera, version, G-sensor, ignition, temperature, the clock the GPS
// set), with the audio loop test and the power-off button. It runs its own microcontroller
// link and the GPS test; no system controller, no recorder.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "base/screen_ctrl.h"
#include "screens/product/product_gps.h"
#include "screens/product/product_micom.h"

// The camera check's text for a trigger node value: 1, 255, anything else (unreadable = 0).
const char* productCameraText(unsigned long trigger);

// One try of the G-sensor set-up: the driver's name node exists, its probing node does not
// read 0, and enable, bandwidth, delay and range take their values. True on success.
bool productSetupGsensor();

class ProductCtrl : public ScreenCtrl {
  public:
    // Builds and starts everything: the link, the dialog, the timers of the checks, the GPS
    // test, the prompt player and the report reader.
    ProductCtrl();
    // Stops the threads (tests; on the board the screen lives until the power goes).
    ~ProductCtrl() override;

    void runHandleInput() override;
    void runTimeOutEvent() override {}
    bool init() override;
    bool loadDialog() override;
    void releaseImages() override {}
    void show(bool open) override;
    bool unload() override { return true; }
    bool loadingCurrentWindows() override { return true; }

    // Asks for a refresh of the status rows (code 1) once no action runs; dropped after
    // about 250 ms of waiting.
    void postRefresh(int code);
    // The link, for the exit button and the tests.
    ProductMicom& micom() { return micom_; }
    ProductGps& gps() { return gps_; }
    // True once the camera, version and G-sensor checks have run.
    bool checksDone() const { return checksDone_.load(); }

  private:
    // The window's input: a released button runs its action unless one still runs.
    bool onProductInput(MMSWindow* w, MMSInputEvent* event);
    void runProductChecks();
    void refreshRows();
    void runAudioTest();
    void onStatus(double temperature, int ignition);

    std::atomic<int> action{0};
    MMSWindow* rootWindow = nullptr;
    MMSTimer* refreshTimer = nullptr;
    MMSTimer* blackTestTimer = nullptr;
    MMSTimer* gpsTimer = nullptr;
    MMSWidget* cam = nullptr;
    MMSLabelWidget* cam_label = nullptr;
    MMSWidget* version = nullptr;
    MMSLabelWidget* version_label = nullptr;
    MMSWidget* audio = nullptr;
    MMSLabelWidget* audio_label = nullptr;
    MMSWidget* gsensor = nullptr;
    MMSWidget* volt = nullptr;
    MMSLabelWidget* volt_label = nullptr;
    MMSWidget* temp = nullptr;
    MMSLabelWidget* temp_label = nullptr;
    MMSWidget* exitButton = nullptr;  // "exit"
    MMSWidget* timeRow = nullptr;     // "time"
    MMSLabelWidget* time_label = nullptr;

    GpsFixRecord fix_{};
    ProductGps gps_{&fix_};
    ProductMicom micom_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> checksDone_{false};
    std::thread micomThread_;
};

// The entry the start-up calls when PRODUCT.log is on the card; never returns.
[[noreturn]] void runProductScreen();
