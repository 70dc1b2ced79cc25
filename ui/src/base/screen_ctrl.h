// What every screen with a window shares: its dialog, the touch path (busy byte, pressed
// widget, the 1 ms input timer), loading, opening and closing. A screen supplies init,
// runHandleInput, releaseImages and its dialog file.
#pragma once

#include <atomic>
#include <string>

#include "base/base_ctrl.h"

class ScreenCtrl : public BaseCtrl {
  public:
    enum Notices { NO_NOTICES = 0, RECORDER_NOTICES = 1, PLAYER_NOTICES = 2 };

    // `dialogFile` is the file name under share/script/ (or share/silver_script/).
    ScreenCtrl(const std::string& name, const std::string& dialogFile, int notices = NO_NOTICES,
               bool registered = true);
    ~ScreenCtrl() override;

    void initTimer() override;
    void startTimer() override;
    void reserved3() override {}
    void reserved4() override {}
    void runRecordEvent(std::string, std::string) override {}
    bool loadDialog() override;
    void show(bool open) override;
    bool unload() override;
    bool loadingCurrentWindows() override;

    MMSWindow* getWindow() const { return window; }
    bool isBusy() const { return busy.load(); }
    MMSWidget* getPressedWidget() const { return pressedWidget.load(); }

  protected:
    // The window's input callback: swallowed while busy; a released button starts the action.
    // Always takes the event.
    bool onWindowInput(MMSWindow* w, MMSInputEvent* event);
    // Connects the window's input signal to onWindowInput (init calls it).
    void connectInput();
    // End of every runHandleInput: refresh the LCD, clear the pressed widget and the busy byte.
    void finishInput();
    // The end of an opening after init: busy cleared, the input timer made, the words set.
    void armOpened();

    MMSWindow* window = nullptr;
    sigc::connection inputConnection;
    std::atomic<bool> busy{false};
    std::atomic<MMSWidget*> pressedWidget{nullptr};

  private:
    std::string dialogFile;
    int notices;
};
