// The popup layer's mechanics, shared by the UI programs: one framework popup window above
// every screen that shows one child dialog at a time (a message that closes by itself, a
// yes/no question, or the animated loading picture). Callers claim the layer, load a child and
// show it; where they need an answer they poll isOpened() until 0, then read isYes().
//
// Results: every operation returns 0 when its popup was not shown (the layer could not be
// claimed, the dialog did not load, a yes/no dialog lacks its buttons), so a caller tells
// "not shown" from an answer "no"; the layer is free again after each of these.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "mms.h"

class PopupLayer {
  public:
    // `refresh` pushes one LCD refresh (the program's own path).
    PopupLayer(MMSDialogManager* dialogManager, MMSWindow* parentWindow, void (*refresh)());
    PopupLayer(const PopupLayer&) = delete;
    PopupLayer& operator=(const PopupLayer&) = delete;
    ~PopupLayer();

    // "share/script/popup_main.xml" and "share/script/popup_loading.xml"; 1 or 0.
    int loadDialog();
    int init();
    // true: shows the layer with the current child (or the loading picture); false: closes
    // it and waits until the close path ran.
    void show(bool open);
    // `opened` after a 10 ms sleep (callers poll it).
    bool isOpened();
    bool isShown();
    bool isYes() const { return yesPressed != 0; }
    bool isNo() const { return noPressed != 0; }
    bool isRcamPopup() const { return rcamPopup != 0; }
    int getLanguageChoice() const { return languageChoice; }
    void setSilverTheme(bool flag) { silver = flag ? 1 : 0; }

    // Claims the layer (up to 501 checks 10 ms apart) and loads `path` as the child: 1 with
    // the child loaded, 0 when not claimed or not loaded (the claim is then released).
    int loadChildPopupDialog(const std::string& path);
    // Loads the format notice in addition to a child; neither claims nor clears. 1 or 0.
    int formatNotiloadChildPopupDialog(const std::string& path);
    // The loading animation for `seconds`; 1, or 0 without a loading window.
    int showloadingWindow(int seconds);

    // The popup kinds, by dialog file name (under the theme's script folder); `op` names the
    // operation in the log. A message shows and, with `wait`, returns once it has gone.
    int showMessage(const char* op, const std::string& file, int seconds, bool wait);
    // A yes/no question: "popup_yes" and "popup_no" connected, `fill` sets extra fields of
    // the child before it shows. Returns at once.
    int showYesNo(const char* op, const std::string& file, int seconds,
                  const std::function<void(MMSWindow*)>& fill = nullptr);
    // A question with only "popup_no" and a seconds count-down in "countdown".
    int showCountdown(const char* op, const std::string& file, int seconds);
    // The language choice: three buttons, 10 s; waits until closed.
    int showLanguageChoice(const char* op, const std::string& file);
    // The format notice over the current child (or the loading picture).
    int showFormatNotice(const char* op, const std::string& file);

    // The script folder of the theme: "share/silver_script/" or "share/script/".
    std::string scriptPath(const std::string& file) const;

    // true when the user touches an open popup and when a parking popup opens; false when a
    // parking popup closes.
    sigc::signal<void, bool> touchSignal;
    // true when the event-count question was answered yes; false when it closes.
    sigc::signal<void, bool> eventCountSignal;

  protected:
    bool prepareOpen();
    void closeChild();
    void runClose();
    void onHide(MMSWindow* w);
    void onCloseTimer();
    bool onPopupInput(MMSWindow* w, MMSInputEvent* ev);
    void answer(std::atomic<uint8_t>& pressed);
    void onYesClicked(MMSWidget* w);
    void onNoClicked(MMSWidget* w);
    void onLanguageClicked(MMSWidget* w);
    void onLoadingTimer();
    void onCountdownTimer();
    void evtCountWindow();
    // Connects "popup_yes" and "popup_no" of the child; false when either is missing.
    bool connectAnswers(bool needYes);
    std::string childName();
    void refreshLcd() {
        if (refresh) refresh();
    }

    std::string name = "PopupCtrl";
    std::atomic<int32_t> displaySeconds{0};
    MMSDialogManager* dialogManager;
    MMSWindow* parentWindow;
    void (*refresh)();
    std::atomic<uint8_t> yesPressed{0}, noPressed{0}, opened{0}, rcamPopup{0};
    std::atomic<int32_t> languageChoice{0};
    std::atomic<int32_t> countdown{10};
    std::atomic<uint8_t> silver{0};
    MMSMutex popupMutex{MMSMUTEX_ERRORCHECK};
    MMSTimer* closeTimer = nullptr;
    MMSTimer* refreshTimer = nullptr;
    MMSPopupWindow* popupWindow = nullptr;
    // Guards the child and format windows and the widgets found in them.
    std::recursive_mutex childLock;
    // Makes the check-and-set of a claim one step.
    std::mutex claimLock;
    MMSWindow* childWindow = nullptr;
    MMSWindow* formatWindow = nullptr;
    MMSWindow* loadingWindow = nullptr;
    sigc::connection yesConnection, noConnection, langConnections[3];
    MMSWidget* yesButton = nullptr;
    MMSWidget* noButton = nullptr;
    MMSWidget* langButtons[3] = {nullptr, nullptr, nullptr};
    MMSLabelWidget* countdownLabel = nullptr;
    MMSWidget* loadingWidget = nullptr;
    MMSTimer* loadingTimer = nullptr;
    MMSTimer* eventCountTimer = nullptr;
    MMSTimer* countdownTimer = nullptr;
    std::atomic<uint8_t> eventCountArmed{0};
    std::atomic<int> loadingFrame{0};
};
