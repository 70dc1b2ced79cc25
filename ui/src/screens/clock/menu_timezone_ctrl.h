// The clock page: the user touches one of six fields (year, month, day, hour, minute, zone)
// and steps it with "up" and "down"; each date or time step sets the board's clock at once, a
// zone step moves it by the difference of the zones' offsets and stores the zone; "back"
// writes the hardware clock. The page finds its widgets and takes its touches itself.
#pragma once

#include <atomic>
#include <ctime>
#include <string>

#include "screens/clock/clock_fields.h"
#include "screens/menu/settings_ctrl.h"

class MenuTimeZoneCtrl : public SettingsCtrl {
  public:
    MenuTimeZoneCtrl();
    ~MenuTimeZoneCtrl() override;

    bool init() override;
    void getSysInfo() override;
    // "back": the zone stored and sent, the hardware clock written, the save popup.
    void setSysInfo() override;
    void runHandleInput() override;
    void releaseImages() override;
    bool loadingCurrentWindows() override;
    bool unload() override;
    void buttons_getPress(MMSWindow* window, int x, int y) override;
    MMSWidget* buttons_getRelese(MMSWindow* window, int x, int y) override;

    // The clock from the labels (seconds kept); -1 when it cannot be represented.
    int setCurrentClock();
    // The same with the seconds of LOCAL (the clock's reading the labels were stepped from).
    int setCurrentClock(const struct tm& local);
    // Applies a zone index (outside 0..97: 83): a change moves the clock and is stored at once.
    void setTimeZone(int index);
    void refreshClockLabels();
    void stepUp() { step(true); }
    void stepDown() { step(false); }
    int selectedFieldIndex() const;
    int zone() const { return zoneIndex.load(); }

  protected:
    void afterPush() override;

  private:
    bool onTimeInput(MMSWindow* w, MMSInputEvent* event);
    void step(bool up);
    ClockFields readLabels() const;
    void showClock(const struct tm& local);
    static bool holds(MMSWidget* w, int x, int y);

    static constexpr int kFields = 7;
    MMSWidget* selectedField = nullptr;
    MMSLabelWidget* labels[kFields] = {};
    MMSWidget* fields[kFields] = {};
    MMSWidget* back = nullptr;
    MMSWidget* up = nullptr;
    MMSWidget* down = nullptr;
    MMSTimer* clockTimer = nullptr;
    sigc::connection clockConnection;
    std::atomic<int> zoneIndex{83};
};
