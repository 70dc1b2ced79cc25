// The player: asks the recorder to play one recording and draws over the video a top bar
// (file name), a bottom bar (six buttons, two clocks), a progress bar and a ball. The
// bottom bar lives as long as the object; the other four windows only while it is shown.
#pragma once

#include <atomic>
#include <string>

#include "base/base_ctrl.h"
#include "screens/browser/keep_folder.h"

class PopupCtrl;

class PlayerCtrl : public BaseCtrl {
  public:
    PlayerCtrl();
    ~PlayerCtrl() override;

    void initTimer() override;
    void runHandleInput() override;
    void startTimer() override;
    void reserved3() override {}
    void reserved4() override {}
    void runRecordEvent(std::string status, std::string value) override;
    void runTimeOutEvent() override;
    bool init() override;
    bool loadDialog() override;
    void releaseImages() override {}
    void show(bool open) override;
    bool unload() override;
    bool loadingCurrentWindows() override;

    // Sends 2042 with the path; a path the message cannot carry whole is refused.
    void playFile(const std::string& path);
    void togglePause();
    void setPlaying(bool on);
    // Leaves the recording paused and closes the player (back to the browser's list).
    void stopPlayer();
    void hideBars(bool hide);
    void updatePlayButton();
    void onPositionTimer();
    bool initBottomWindow();
    bool loadDialogOneTime();
    bool bottomWindow_onBeforeHandleInput(MMSWindow* w, MMSInputEvent* event);
    bool bodyWindow_onBeforeHandleInput(MMSWindow* w, MMSInputEvent* event);

    // The keep button's work (keep_folder.h) over the program's popup layer.
    int KeepRunning(PopupCtrl* popups);
    uint64_t KeepDirLoading() { return keepDirLoading(keep); }

    // true = next recording, false = previous.
    sigc::signal<void, bool> nextOrPrevFile;

    // What the screen shows and holds, for tests.
    bool isShown() const { return topWindow != nullptr; }
    bool isPlaying() const { return playing; }
    bool barsShown() const { return barsVisible; }
    int getTotalSeconds() const { return totalSeconds; }
    int getCurrentSeconds() const { return currentSeconds; }
    const std::string& getCurrentPath() const { return keep.currentPath; }
    bool isKeepDisabled() const { return keep.keepDisabled; }
    bool isBusy() const { return busy; }
    // A touch's action is waiting or running.
    bool isActing();
    bool positionTimerRunning();
    MMSWindow* getBottomWindow() const { return bottomWindow; }
    MMSWindow* getProgressWindow() const { return progressWindow; }
    MMSWindow* getBallWindow() const { return ballWindow; }

  private:
    MMSMutex windowLock{MMSMUTEX_ERRORCHECK};
    std::atomic<MMSWidget*> pressedWidget{nullptr};
    std::atomic<int> fps{0};
    std::atomic<int> frameCount{0};
    std::atomic<int> userSkip{0};
    MMSWindow* topWindow = nullptr;
    MMSWindow* bodyWindow = nullptr;
    MMSWindow* bottomWindow = nullptr;
    MMSWindow* progressWindow = nullptr;
    MMSWindow* ballWindow = nullptr;
    MMSLabelWidget* fileNameLabel = nullptr;
    MMSLabelWidget* currTime = nullptr;
    MMSLabelWidget* allTime = nullptr;
    std::atomic<bool> busy{false};
    // runHandleInput is running: a close clears the input event before it is done.
    std::atomic<bool> inAction{false};
    // "btn_back", "btn_rewind", "btn_play", "btn_wind", "btn_keep", "btn_toggle".
    MMSWidget* buttons[6] = {};
    sigc::connection bodyConnection, bottomConnection;
    MMSTimer* positionTimer = nullptr;
    KeepState keep;  // currentPath, firstKeptName, currentKept, keepDisabled
    std::atomic<bool> barsVisible{true};
    std::atomic<bool> playing{false};
    std::atomic<bool> twoChannel{false};
    std::atomic<int> totalSeconds{0};
    std::atomic<int> currentSeconds{0};

    void lockWindows();
    void setClock(MMSLabelWidget* label, int seconds);
    MMSWidget* buttonAt(int x, int y, bool pressedOnly);
};
