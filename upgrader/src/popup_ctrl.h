// The updater's popups over the shared popup layer: the firmware progress (a picture by
// language with a bar that grows with time) and the power-off notice. One instance
// (`popupCtrl`), made by SysCtrl. Without popup_main.xml or a popup's dialog nothing shows
// and the operation returns 0; nothing throws.
#pragma once

#include <atomic>
#include <string>

#include "popup_layer.h"

class PopupCtrl : public PopupLayer {
  public:
    PopupCtrl(MMSDialogManager* dialogManager, MMSWindow* parentWindow);
    ~PopupCtrl();

    // The progress popup for `seconds` (0: until show(false)); the bar runs over `seconds`
    // (`barSeconds` when given) and stops there; with 0 seconds it stops at nine tenths until
    // releaseProgress.
    int popup_firmware_upgrade(int seconds, int language, int barSeconds = 0);
    int popup_sys_off(int seconds, int language);
    // A message: "popup_sysfail.xml" and its picture by language (the update failed).
    int popup_upgrade_fail(int seconds, int language);
    // Lets the bar run to its end; fillProgress puts it there at once.
    void releaseProgress();
    void fillProgress();

    // The progress timer's tick: width = ticks * factor / 86, at least 2 px.
    void show_progress_bar();
    int progressWidth() const { return lastWidth; }
    static int widthForTick(int tick, int factor) {
        int w = tick * factor / 86;
        return w < 2 ? 2 : w;
    }

  private:
    int showPicture(const char* op, const std::string& dialog, const std::string& picture,
                    int seconds, bool withBar, int barSeconds);
    void stopProgress();

    MMSTimer* progressTimer = nullptr;
    std::atomic<int> tickCount{0}, tickLimit{0}, fullTicks{0}, widthFactor{60};
    std::atomic<int> lastWidth{0};
};

extern PopupCtrl* popupCtrl;

// "share/images/popup/upgrade/<English|Japan|Korea>/<file>" for language 1, 2 or any other.
std::string upgradePicture(int language, const std::string& file);
