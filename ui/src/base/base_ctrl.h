// BaseCtrl: the base of every dashui controller (screens, the mode controller, SysCtrl). It
// carries the subscription words the event dispatcher reads, the single-shot input timer that
// runs a touched button's action off the input thread, the button table, the window stack and
// the closing of all open screens; the settings and tiny-storage records live in this unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mms.h"

struct SysInfo;
struct TinyStorage;

// One multi-state button: a widget of the screen's window and its state position.
struct ButtonDesc {
    MMSWidget* widget = nullptr;
    MMSLabelWidget* valueLabel = nullptr;  // companion "<name>-value" widget, if any
    MMSImageWidget* valueImage = nullptr;
    int32_t itemPos = 0;
    int32_t itemCount = 1;
    std::vector<std::string> labels;  // one per state, or empty
    std::vector<std::string> images;
};

class BaseCtrl {
  public:
    BaseCtrl();
    virtual ~BaseCtrl();
    BaseCtrl(const BaseCtrl&) = delete;
    BaseCtrl& operator=(const BaseCtrl&) = delete;

    // The virtual operations, in their fixed order.
    virtual void initTimer() = 0;
    virtual void runHandleInput() = 0;
    virtual void startTimer() = 0;
    virtual void reserved3() = 0;
    virtual void reserved4() = 0;
    // Copies of the event's "status" and "value".
    virtual void runRecordEvent(std::string status, std::string value) = 0;
    virtual void closeModeCtrls();
    virtual void runShutDownEvent() {}
    virtual void setSysInfo() {}
    virtual void getSysInfo() {}
    virtual void pushWindows(MMSWindow* w1, MMSWindow* w2, MMSWindow* w3, MMSWindow* w4,
                             MMSWindow* w5, bool show1, bool show2, bool show3, bool show4,
                             bool show5);
    virtual void popWindows(bool remove);
    virtual void runTimeOutEvent() { show(false); }
    virtual bool init() = 0;
    virtual bool loadDialog() = 0;
    virtual void reserved15() {}
    virtual void releaseImages() = 0;
    virtual void show(bool open) = 0;
    virtual bool unload() = 0;
    virtual bool loadingCurrentWindows() = 0;
    virtual void buttons_init(int focusIndex);
    virtual void buttons_getPress(MMSWindow* window, int x, int y);
    virtual MMSWidget* buttons_getRelese(MMSWindow* window, int x, int y);

    // Subscription words: each counts only while it holds its own number.
    BaseCtrl* setRecorderEvent() {
        recorderEvent = 3;
        return this;
    }
    BaseCtrl* clearRecorderEvent() {
        recorderEvent = 0;
        return this;
    }
    BaseCtrl* setModeEvent() {
        modeEvent = 4;
        return this;
    }
    BaseCtrl* clearModeEvent() {
        modeEvent = 0;
        return this;
    }
    BaseCtrl* setPlayerEvent() {
        playerEvent = 5;
        return this;
    }
    BaseCtrl* clearPlayerEvent() {
        playerEvent = 0;
        return this;
    }
    BaseCtrl* setInputEvent() {
        inputEvent = 6;
        return this;
    }
    BaseCtrl* clearInputEvent() {
        inputEvent = 0;
        return this;
    }
    bool wantsRecorderEvents() const { return recorderEvent == 3; }
    bool wantsModeEvents() const { return modeEvent == 4; }
    bool wantsPlayerEvents() const { return playerEvent == 5; }
    bool wantsInput() const { return inputEvent == 6; }
    bool wantsShutdownEvents() const { return shutdownEvent == 7; }

    // The common touch handler: press marks the button under the finger, release returns the
    // activated button (or null); the LCD is refreshed after either.
    MMSWidget* handleButtonInput(MMSWindow* window, MMSInputEvent* event);
    void destroyTimer();
    static BaseCtrl* findController(const std::string& name);
    static void dumpWindowStack();
    static void setClosingFlag();
    static void clearClosingFlag();
    static bool isClosing();

    // Button table. Every registration takes up to seven label/image pairs, one per state
    // (empty strings are skipped).
#define ZR_BUTTON_STATE_PARAMS(DEFAULT)                                       \
    const std::string &label1 DEFAULT, const std::string &image1 DEFAULT,     \
        const std::string &label2 DEFAULT, const std::string &image2 DEFAULT, \
        const std::string &label3 DEFAULT, const std::string &image3 DEFAULT, \
        const std::string &label4 DEFAULT, const std::string &image4 DEFAULT, \
        const std::string &label5 DEFAULT, const std::string &image5 DEFAULT, \
        const std::string &label6 DEFAULT, const std::string &image6 DEFAULT, \
        const std::string &label7 DEFAULT, const std::string &image7 DEFAULT
#define ZR_BUTTON_STATE_ARGS                                                                    \
    {                                                                                           \
        label1, image1, label2, image2, label3, image3, label4, image4, label5, image5, label6, \
            image6, label7, image7                                                              \
    }
    // 1, or 0 after "Not Exist Current Widget" when the window has no such widget.
    int setButtonsConn(MMSWindow* window, int reserved, const std::string& name, int count,
                       ZR_BUTTON_STATE_PARAMS(= ""));
    // With a companion "<name>-value" image or label widget (0 without a line when the
    // button is missing).
    int setButtonsConnWidthImg(MMSWindow* window, int reserved, const std::string& name, int count,
                               ZR_BUTTON_STATE_PARAMS(= ""));
    int setButtonsConnWidthLabel(MMSWindow* window, int reserved, const std::string& name,
                                 int count, ZR_BUTTON_STATE_PARAMS(= ""));
    void setButtonsDisConn(const std::string& name);
    int getButtonsConnItemPos(const std::string& name);
    int setButtonsConnItemPos(const std::string& name, int position);
    // Names of the registered buttons, in order.
    std::vector<std::string> buttonNames();

    // Image names of a widget from a base path without extension.
    void setIndexedImage(MMSWidget* widget, const std::string& base, int index);
    void setIndexedButtonImages(MMSWidget* widget, int index, const std::string& base);
    void setButtonImages(MMSWidget* widget, const std::string& base, bool twoState);
    void setItemPosImages(MMSWidget* widget, const std::string& base, bool twoState);
    void setItemPosButtonImages(MMSWidget* widget, const std::string& base);

    // Device functions: board nodes through "/bin/echo" commands, the mixer, prompts.
    static int setRearCameraEnable(int on);
    static void setAudioLed(int muted);
    static void setMicMute(int muted);
    static void setGpsPower(int on);
    static void setBacklight(int on);
    static void setFrontLedEvent(int on);
    static void setFrontLedNormal(int on);
    static void setRearLedEvent(int on);
    static void setRearLedNormal(int on);
    void setRearCameraPlugOutCheck(int enable);
    void setRearCameraPluginCheck(int enable);
    // 1 with the device mounted on /mnt/SD0 in the 32-byte buffer, else 0.
    static int getSdDevice(char* buffer);
    // Off re-arms touchDefenceTimer: the panel is on again 5 s after the last switch-off.
    static void setTouchEnable(bool on);
    // The click; with `restart` the display time-out restarts, also with the sound off.
    void playClick(bool restart);
    // `file` relative to "share/" (playSound) or to the theme folder under "share/themes/".
    static void playSound(const char* file);
    static void playThemeSound(const char* file);
    static void queueThemeSound(const char* file);
    static void playFinalThemeSound(const char* file);
    static void setLanguage(int code);
    static void setDefaultLanguage(int code);
    static const char* getThemeDir(int code);
    static int runAndWait(const std::string& command);
    static int resetClock();

    // Settings record, /mnt/SD0/Configs/sysenv.cfg.
    static bool checkSysInfoMagic(FILE* f);
    static int readSysInfo();
    static bool writeSysInfo(const std::string& path, const SysInfo* record);
    static int loadSysInfo();

    // Tiny-storage record on the NAND.
    static int loadTinyStorage();
    static int saveTinyStorage();
    static int sysInfoToTinyStorage();
    static int resetTinyStorage();
    static int tinyStorageToLanguage();

    const std::string& getName() const {
        return name;
    }

    // The subscription words, read by the dispatcher: 3 recorder notices, 4 open (closed on a
    // mode change), 7 the recorder's close (SysCtrl sets it), 5 player notices, 6 input.
    std::atomic<int32_t> recorderEvent{0};
    std::atomic<int32_t> modeEvent{0};
    std::atomic<int32_t> shutdownEvent{0};
    std::atomic<int32_t> playerEvent{0};
    std::atomic<int32_t> inputEvent{0};
    MMSWidget* getReleasedWidget() const {
        return releasedWidget;
    }

  protected:
    // Appends this controller to the registry (constructors of registered controllers).
    void registerController();
    int addButton(MMSWindow* window, const std::string& name, int count,
                  const std::vector<std::string>& labelsAndImages, int companion);
    void applyItemPos(ButtonDesc& b);

    MMSTimer* inputTimer = nullptr;
    sigc::connection inputTimerConnection;
    std::string name;
    MMSWidget* releasedWidget = nullptr;
    std::vector<std::unique_ptr<ButtonDesc>> buttons;
    // Guards the table between the input thread and the screen's threads.
    std::recursive_mutex buttonsLock;
};

// A window set: at most five windows of screens opened on top of each other.
using WindowSet = std::vector<MMSWindow*>;

// Process-wide objects of the base, built before main.
extern std::vector<BaseCtrl*> controllerList;
extern std::vector<WindowSet> windowStack;
extern MMSMutex uiMutex;
extern std::atomic<int32_t> closingFlag;
extern MMSDialogManager screenDialogManager;
extern MMSDialogManager popupDialogManager;

// Display time-out timer (device functions of the base).
void stopDisplayTimer();
void restartDisplayTimer();

// 1 after the backlight was switched on with 1, else 0.
extern std::atomic<int32_t> backlightOn;
// Re-enables the touch panel 5 s after a switch-off; SysCtrl creates it (createTouchDefenceTimer)
// before any screen switches the panel.
extern MMSTimer* touchDefenceTimer;
void createTouchDefenceTimer();
void touchTimeOut();
