// The updater's controller base: the subscription words the event dispatcher reads, a table
// of multi-state buttons with touch hit-tests, a stack of window sets, and the device
// settings applied at start. Only SysCtrl derives from it in this program.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "mms.h"

struct ButtonDesc {
    MMSWidget* button = nullptr;
    MMSLabelWidget* valueLabel = nullptr;
    MMSWidget* valueImage = nullptr;
    int32_t index = 0;
    int32_t stateCount = 0;
    std::vector<std::string> labels;
    std::vector<std::string> images;
};

class BaseCtrl {
  public:
    BaseCtrl();
    ~BaseCtrl();  // not virtual: controllers live until the process ends

    // Slots in their fixed order; 0, 1, 3, 12 and 13 have no role in this program.
    virtual void reserved0() = 0;
    virtual void reserved1() = 0;
    virtual void runMicomEvent() = 0;
    virtual void reserved3() = 0;
    virtual void runRecordEvent(const std::string& status, const std::string& value) = 0;
    virtual void runTimeOutEvent(int /*kind*/) { show(false); }
    virtual void runShutDownEvent() {}
    virtual void pushWindows(MMSWindow* w1, MMSWindow* w2, MMSWindow* w3, MMSWindow* w4,
                             MMSWindow* w5);
    virtual void popWindows(bool remove);
    virtual bool init() = 0;
    virtual bool loadDialog() = 0;
    virtual void show(bool open) = 0;
    virtual int reserved12(int) = 0;
    virtual int reserved13(int) = 0;
    virtual void buttons_init(int focusIndex);
    virtual void buttons_getPress(int x, int y);
    virtual MMSWidget* buttons_getRelese(int x, int y);
    virtual MMSFBRectangle adjustButtonRect(MMSWidget* w, MMSFBRectangle r);

    // The framework event callback for the "KERUINPUTEVENT" headings.
    static void onInputEvent(MMSEvent* ev);

    // Button table. Registration returns 0 when the widget is missing (the "-value" variants
    // also when its companion is missing: logged, nothing registered).
    int setButtonsConn(MMSWindow* w, const std::string& name, int stateCount,
                       const std::vector<std::pair<std::string, std::string>>& items = {});
    int setButtonsConnWidthImg(MMSWindow* w, const std::string& name, int stateCount,
                               const std::vector<std::pair<std::string, std::string>>& items = {});
    int setButtonsConnWidthLabel(
        MMSWindow* w, const std::string& name, int stateCount,
        const std::vector<std::pair<std::string, std::string>>& items = {});
    void setButtonsDisConn(const std::string& name);
    int getButtonsConnItemPos(const std::string& name);
    // False (logged "DIE") for an index outside the button's states.
    bool setButtonsConnItemPos(const std::string& name, int index);
    MMSWidget* handleButtonInput(MMSWindow* w, MMSInputEvent* ev);

    // Device settings (commands built from our own text only).
    static void setSpeakerVolume(int step);
    static void setBacklight(int level);
    static void setTouchEnable(bool on);
    static void setLedMode(int value);
    // Prompts are silent in the updater.
    static void playSound(const std::string&) {}

    std::string name;
    int32_t micomWord = 0;     // 1 = subscribed
    int32_t recorderWord = 0;  // 3
    int32_t timeOutWord = 0;   // 4
    int32_t shutdownWord = 0;  // 5
    MMSTimer* timer = nullptr;

  protected:
    int registerButton(MMSWindow* w, const std::string& name, int stateCount,
                       const std::vector<std::pair<std::string, std::string>>& items,
                       int valueKind);
    void showItem(ButtonDesc& b);

    MMSWidget* releasedWidget = nullptr;
    std::list<ButtonDesc*> buttons;
};

// Every controller, in registration order; never shrinks.
extern std::vector<BaseCtrl*> controllerList;
extern std::vector<std::vector<MMSWindow*>> windowStack;
extern MMSDialogManager screenDialogManager;
extern MMSDialogManager popupDialogManager;

// The display time-out timer's callback: touch off, 300 ms, then the TIMEOUT event.
void displayTimeOut();
