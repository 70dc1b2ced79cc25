// The live view: the permanent screen under all others, transparent over the camera picture
// (opaque only in the clock view), with the manual-event, menu, microphone and TV buttons, the
// clock, the GPS speed, the blinking recording icon and, with debugLDWS, the lane overlay.
// Not in the registry; the dispatcher calls it after the registered controllers. All its work
// runs as numbered live codes on its own worker.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/screen_ctrl.h"
#include "screens/mode/queueing_thread.h"

class MenuMainCtrl;

// The live screen's worker: while it handles codes, the touch codes 1-4 and the periodic
// refresh 7 are dropped (a finger on a button must not queue up actions); nothing else is.
class QueueingLiveThread : public QueueingThread {
  public:
    explicit QueueingLiveThread(int waitSeconds)
        : QueueingThread("QueueingLiveThread", waitSeconds) {}

  protected:
    bool drops(int code) const override { return (code >= 1 && code <= 4) || code == 7; }
};

class LiveCtrl : public ScreenCtrl {
  public:
    LiveCtrl();  // publishes liveCtrl, starts its worker, builds the hub, loads its window
    ~LiveCtrl() override;
    // Connects the mode controller's rear-camera signal (main calls it once both exist).
    void connectModeSignal();
    void runRecordEvent(std::string status, std::string value) override;
    void runTimeOutEvent() override;
    void show(bool open) override;
    // The display off (true) or back (false) for heat.
    void setTempLcdOff(bool off);
    // Takes the navigation report as the TV-output state.
    void applyNaviDetect();
    void onEventPopupResult(bool yes);
    void onMenuClosed();
    void onRearCameraChanged(bool plugged);
    // Posts one live code (1-19) to the worker.
    void postCode(int code);

    bool init() override;
    bool loadingCurrentWindows() override;
    bool unload() override { return true; }  // the window stays loaded
    void getSysInfo() override;
    void runHandleInput() override {}
    void releaseImages() override {}

    // State, for the tests and the log.
    int getDisplayMode() const { return displayMode; }
    int getRecState() const { return recState; }
    int getButtonHideCountdown() const { return buttonHideCountdown; }
    size_t parkingEventCount() const { return eventTimes.size(); }
    time_t getBrowseFrom() const { return browseFrom; }
    time_t getBrowseTo() const { return browseTo; }
    bool isWorkerBusy() const { return liveQueue && liveQueue->isBusy(); }
    bool isWorkerIdle() { return !liveQueue || liveQueue->isIdle(); }

  private:
    bool onBeforeHandleInput(MMSWindow* w, MMSInputEvent* event);
    void onQueuingCallback(int code);
    void onRefreshTimer();
    void handleCode(int code);

    void updateClock();
    void setClockView(bool on);
    void showButtons(bool show);
    void updateInfoLabel();
    void updateRecImages(bool on);
    void updateMicImages();
    void clearBootLogo();
    void selectLogo();
    void applyDisplayMode();
    void nextDisplayMode();
    void applyLcdOffSetting();
    void blinkRecIcon();
    void periodicRefresh();
    void drawLaneOverlay();
    void pressButtons(int x, int y);
    MMSWidget* releaseButtons(int x, int y);
    void onRecNotice(const std::string& value);
    void enterDrivingMode();
    void enterParkingMode();
    void noteParkingEvent();
    bool getParkingEventFiles();
    void resetParkingEvents();
    void rearCameraCheck();
    void ledsNormal(bool on);
    void ledsEvent(bool on);
    bool popupOpen() const;
    void send(int code, int value);
    void alpha(int value);

    int displayMode = 2;
    int recState = 10;
    int ledState = 10;
    int buttonHideCountdown = -1;
    MenuMainCtrl* menuCtrl = nullptr;
    MMSWidget *rec = nullptr, *menu = nullptr, *mic = nullptr, *cvbs = nullptr;
    MMSLabelWidget *ampm = nullptr, *liveTime = nullptr, *liveDate = nullptr, *gpsSpeed = nullptr;
    MMSWidget *recIcon = nullptr, *tavrelIcon = nullptr, *liveGpsTop = nullptr,
              *liveWindowBg = nullptr;
    MMSTimer* refreshTimer = nullptr;
    time_t parkingStart = 0;
    std::vector<time_t> eventTimes;
    time_t eventWindowFrom = 0, eventWindowTo = 0;
    time_t browseFrom = 0, browseTo = 0;
    int eventGuardSeconds = 120;
    uint8_t eventPopupShown = 0;
    std::atomic<uint8_t> menuOpening{0};
    std::unique_ptr<QueueingLiveThread> liveQueue;
};
extern LiveCtrl* liveCtrl;
