// SysCtrl: the one system controller of dashui. A controller without a screen of its own
// (it loads the root window) and a worker thread (the microcontroller link). It owns the
// services that outlive every screen, dispatches the framework's "KERUINPUTEVENT" events to
// the screens that subscribed to them and reacts to the recorder's notices itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/base_ctrl.h"
#include "mms.h"

struct SysInfo;

class SysCtrl : public BaseCtrl, public MMSThread {
  public:
    SysCtrl();
    ~SysCtrl() override;

    void initTimer() override {}
    void runHandleInput() override {}
    void startTimer() override {}
    void reserved3() override {}
    void reserved4() override {}
    void runRecordEvent(std::string status, std::string value) override;
    void runShutDownEvent() override;
    void runTimeOutEvent() override {}
    bool init() override;
    bool loadDialog() override;
    void releaseImages() override {}
    void show(bool) override {}
    bool unload() override { return true; }
    bool loadingCurrentWindows() override { return true; }

    // Boot initialisation, called once by main after the constructor.
    void initialize();
    // The dispatcher (framework event thread).
    void onInputEvent(MMSEvent* event);
    // 0, or -1 when the reset time cannot be made.
    static int checkSystemClock();
    void onPopupTouchCallback(bool on);

    // Handlers of the report reader's signals.
    void onRearCameraCallback(bool plugged);
    void onMmcRemovedCallback();
    void onParkReportCallback();
    void onGpsConnCallback(bool connected);
    void onNaviDetectCallback(bool detected);
    void onGpsPowerCallback(bool on);
    void onUartOeCallback();

    MMSWindow* getRootWindow() const { return rootWindow; }
    // Whether the dispatcher runs now (on any thread).
    static bool isDispatching();

    std::atomic<uint8_t> tempPolicyEnabled{0};
    std::atomic<uint8_t> threadQuit{0};
    std::atomic<uint8_t> powerDownStarted{0};
    unsigned int shutdownPopupMinMs = 3000;
    char* overlayText = nullptr;  // shared memory 1577, 20 bytes

  protected:
    void threadMain() override;

  private:
    MMSMutex dispatchMutex{MMSMUTEX_ERRORCHECK};
    MMSEventSignup* signup = nullptr;
    MMSWindow* rootWindow = nullptr;
    unsigned int lastParkReportMs = 0;
    bool parkReportSent = false;
};

extern SysCtrl* sysCtrl;

// The clock SysCtrl sets when the board's clock is before July 1, 2013 (local time); false
// when `now` needs no reset.
bool clockNeedsReset(const struct tm& now);

// The recorder's start-up settings in their order: (code, value) pairs sent as type 200.
// Also recomputes the record's ldwsOnSwitch and, with `voltage` 4, sets the ignition to 1.
struct StartupInputs {
    int utcOffset = 0;
    int accState = 1;
    bool rearPresent = false;
    bool debugGensor = false;
    bool debugGps = false;
};
std::vector<std::pair<int, int>> startupSettings(SysInfo& record, StartupInputs& in);

// Starts the recorder and answers its start-up handshake (main thread). 0.
int startRecorder();

// True while the dispatcher runs on the calling thread: whatever waits for the dispatch to
// end (the display time-out) must post instead of waiting there, or it never returns.
bool dispatchRunsOnThisThread();

// Blocks until the process `pid` has ended (a stop is logged and waited through); its final
// wait status, or -1 at once when there is no such child.
int monitorRecord(pid_t pid);
