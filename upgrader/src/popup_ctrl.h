// The updater's popups over the shared popup layer: the firmware progress (a picture by
// language with a bar that grows with time) and the power-off notice. One instance
// (`popupCtrl`), made by SysCtrl. Without popup_main.xml or a popup's dialog nothing shows
// and the operation returns 0; nothing throws.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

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
    // The camera module's update: as the firmware progress, its own picture, width factor 50.
    int popup_isp_upgrade(int seconds, int language);
    int popup_start_upgrade();

    // Questions ("popup_yes"; "popup_no" and the close cross "popup-l-x" answer no) and
    // notices nothing in the updater opens; 0 when not shown (a button missing included).
    int show_L3_Window(int seconds, const std::string& text1, const std::string& text2,
                       const std::string& text3, const std::string& image);
    int show_L2_Window(int seconds, const std::string& text1, const std::string& text2,
                       const std::string& image);
    int show_M2_Window(int seconds, const std::string& text1, const std::string& text2);
    int show_M_Window(int seconds, const std::string& text);
    int popup_save_check(int seconds, const std::string& text);
    int show_full_l_Window(int seconds, const std::string& text, const std::string& image);
    int show_full_l2_Window(int seconds, const std::string& text1, const std::string& text2,
                            const std::string& image);
    int show_rear_cam_Window(int seconds, const std::string& text, const std::string& image);
    // The black loading animation (popup_new_loading.xml), six frames 100 ms apart.
    int showloadingWindow(int seconds);
    void updateTimeOut();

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
                    int seconds, bool withBar, int barSeconds, int factor = 60);
    // Loads `file`, connects the answers when asked, fills labels and one image, shows.
    int showFields(const char* op, const std::string& file, int seconds, bool answers,
                   const std::vector<std::pair<std::string, std::string>>& texts,
                   const std::string& imageWidget = "", const std::string& image = "");
    void stopProgress();

    MMSTimer* progressTimer = nullptr;
    std::atomic<int> tickCount{0}, tickLimit{0}, fullTicks{0}, widthFactor{60};
    std::atomic<int> lastWidth{0};
    MMSTimer* loadingBlackTimer = nullptr;
    MMSWindow* loadingChild = nullptr;  // the child the animation belongs to
    std::atomic<int> frameCounter{0};
    sigc::connection closeConnection;
};

extern PopupCtrl* popupCtrl;

// "share/images/popup/upgrade/<English|Japan|Korea>/<file>" for language 1, 2 or any other.
std::string upgradePicture(int language, const std::string& file);
