// dashui's popup layer: the named popups over the shared mechanics (popup_layer.h). One
// process-wide instance (`popupCtrl`), built by SysCtrl, or by the factory test screen.
//
// Every operation returns 0 when its popup was not shown (layer busy for about 5 s, dialog
// broken, a question without its buttons), else 1. A yes/no caller must take 0 as "not
// asked", never as "no": poll isOpened() until 0 and read isYes() only after a 1.
#pragma once

#include <string>

#include "popup_layer.h"

class PopupCtrl : public PopupLayer {
  public:
    PopupCtrl(MMSDialogManager* dialogManager, MMSWindow* parentWindow);

    int popup_start_format(int seconds);
    int popup_save_reboot(int seconds, bool wait);
    int popup_mmc_data(int seconds);
    int popup_mmc_ratio(int seconds);
    int popup_factory_reset(int seconds);
    int popup_c1_booting(int seconds);
    int popup_set_factory(int seconds);
    int popup_in_mmc(int seconds);
    int popup_set_ldws(int seconds);
    int popup_stop_drive(int seconds);
    int popup_start_drive(int seconds);
    int popup_booting(int seconds);
    int popup_keep_empty(int seconds);
    int show_park_rec_Window(int seconds);
    int show_event_Window(int seconds, int count);
    int popup_shutdown(int seconds);
    int popup_damage_ffat(int seconds);
    int popup_keep_full(int seconds);
    int popup_keep_replace(int seconds);
    int popup_keep(int seconds);
    int popup_gps_conn(int seconds);
    int popup_save_check(int seconds, bool wait);
    int popup_mmc_error(int seconds);
    int popup_check_mmc(int seconds);
    int popup_rcam_out(int seconds);
    int popup_rcam_in(int seconds);
    int popup_lcd_off(int seconds);
    int popup_protect_shutdown(int seconds);
    int popup_tvout();
    int show_format_Window(int seconds);
    int popup_voltage_cut(int seconds, const std::string& text1, const std::string& text2,
                          const std::string& picture);
    int popup_mycar_guide(int seconds);
    int showLangOptionWindow();
    int popup_parking(int seconds);
    int popup_parking_mode(int seconds);
};

extern PopupCtrl* popupCtrl;
