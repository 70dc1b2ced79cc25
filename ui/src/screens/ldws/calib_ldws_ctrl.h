// CalibLdwsCtrl: the lane calibration screen. Marks over the live front picture (the vanishing
// line, the bonnet line, two tire marks on it) that the user places by hand (manual mode) or
// that the recorder's lane finder places (automatic mode: 7008 with 1, then the lane record is
// read every second until the recorder reports the calibration complete). Storing the marks
// sends the geometry to the recorder and switches the warning on. The first calibration of a
// device sets the bonnet line by hand, then runs automatically.
#pragma once

#include <atomic>

#include "base/screen_ctrl.h"
#include "screens/ldws/calib_marks.h"

// Waits in 5 ms steps, at most 50, until a screen's busy byte clears; false when it stays set
// (the queued action is then dropped).
bool waitUntilIdle(const std::atomic<bool>& busy);

class CalibLdwsCtrl : public ScreenCtrl {
  public:
    CalibLdwsCtrl();
    ~CalibLdwsCtrl() override;

    // 1 automatic, 0 manual; set before show(true).
    void setCalibMode(int automatic) { autoMode = automatic ? 1 : 0; }
    int getCalibMode() const { return autoMode; }
    // A store with its popup happened since the screen was last opened.
    bool calibSaved() const { return saved != 0; }
    // 7008 with 1 was sent and no 7008 with 0 yet.
    bool isCalibrating() const { return calibRunning != 0; }
    // An automatic calibration gives up after this many polls of a second without completion
    // (60: in parking the lane finder sleeps and would never complete).
    void setAutoLimitPolls(int polls) { autoLimitPolls = polls; }
    const CalibMarks& currentMarks() const { return marks; }
    // 7008 with 0 when a calibration runs (every close does it; a power path that only clears
    // the screens' words before a power-down calls it too).
    void endCalibration();

    // Emitted when the screen closed after "back" or a completed calibration.
    sigc::signal<void()> calibFinished;
    // Emitted by a display time-out or mode close.
    sigc::signal<void()> calibTimedOut;

    bool loadDialog() override;
    bool loadingCurrentWindows() override;
    bool init() override;
    void getSysInfo() override;
    void show(bool open) override;
    bool unload() override;
    void startTimer() override;
    void runHandleInput() override;
    void runTimeOutEvent() override;
    void releaseImages() override {}
    void buttons_getPress(MMSWindow* window, int x, int y) override;

    // Every second while an automatic calibration runs (pollTimer's thread).
    void onLanePoll();

    enum Action {
        HOME,
        BACK,
        BONNET,
        VANISH,
        TIRE,
        LTIRE,
        RTIRE,
        LEFT,
        RIGHT,
        UP,
        DOWN,
        FUNCTION,
        COMPLETE = 13,
        PLACE = 14,
        NONE = 15,
        GIVE_UP = 16,  // the automatic calibration ran out of time
    };

  private:
    bool onCalibInput(MMSWindow* w, MMSInputEvent* event);
    void queueAction(int action);
    void startAutoCalibration();
    void moveLines(bool vanish, bool bonnet, bool up, bool step);
    void showLines(bool vanish, bool bonnet, bool show);
    void showTireMarks(bool left, bool right, bool show);
    void moveTireMarks(bool left, bool right, bool leftArrow, bool step);
    void placeTireMarks();
    void showBottomBar(bool show);
    void setArrowsVisible(bool left, bool right, bool up, bool down, bool function);
    void setArrowImages(bool widthMode);
    void setTopImage(const std::string& file);
    void setTireImage(MMSWindow* w, int index);
    void pressTopButtons(int x, int y);
    MMSWidget* releaseTopButtons(int x, int y);
    void goBack();
    void goHome();
    void closeAndFinish();
    void closePopups(int settleMs);
    void setSysInfoT(bool withPopup);
    void send(int code, int value);
    void handBackRunningRecorder();
    bool windowsReady() const;

    std::atomic<int> calibRunning{0};
    std::atomic<int> saved{0};
    std::atomic<int> autoMode{0};
    std::atomic<int> pendingAction{NONE};
    std::atomic<int> pollsRun{0};
    int autoLimitPolls = 60;
    MMSTimer* pollTimer = nullptr;
    sigc::connection pollConnection, bodyConnection, bottomConnection;
    MMSWidget *left = nullptr, *right = nullptr, *up = nullptr, *down = nullptr,
              *function = nullptr;
    MMSWidget *home = nullptr, *back = nullptr;
    MMSWidget *bonnetChoice = nullptr, *vanishChoice = nullptr, *tireChoice = nullptr,
              *ltireChoice = nullptr, *rtireChoice = nullptr;
    MMSWindow *topWindow = nullptr, *bodyWindow = nullptr, *bottomWindow = nullptr;
    MMSWindow *vanishWindow = nullptr, *bonnetWindow = nullptr, *lTireWindow = nullptr,
              *rTireWindow = nullptr;
    CalibMarks marks;
};
