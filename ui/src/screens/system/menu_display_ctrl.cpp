#include "screens/system/menu_display_ctrl.h"

#include "core/popup_ctrl.h"
#include "screens/system/board_restart.h"
#include "ui_log.h"

MenuDisplayCtrl::MenuDisplayCtrl() : SettingsCtrl("MenuDisplayCtrl", "menu_display.xml") {
    setTable({
        {"save"},
        {"back"},
        {"lcd_off", 4, &SysInfo::lcd_off, "menu_display/btn_setting_lcd"},
        {"menu_hide", 2, &SysInfo::menu_hide, "menu_display/btn_setting_menu_type"},
        {"f_led", 3, &SysInfo::f_led, "menu_display/btn_setting_led_front"},
        {"r_led", 3, &SysInfo::r_led, "menu_display/btn_setting_led_rear"},
        {"touch", &calCtrl},
        // Five positions: a stored silver look shows as itself, so a save of another field
        // never leaves it (and restarts the board) unasked.
        {"lcd_boot", SILVER_LOOK + 1, &SysInfo::lcd_boot, "menu_display/btn_setting_lcdboot"},
    });
}

void MenuDisplayCtrl::setSysInfo() {
    SysInfo* r = getSysInfoRecord();
    const int before = r->lcd_boot, after = getButtonsConnItemPos("lcd_boot");
    themeChange = after != before && (after == SILVER_LOOK || before == SILVER_LOOK);
    save();
    if (!themeChange) return;
    // A change of theme: after the save, the tiny-storage copy (the theme is read from it at
    // start) and the restart.
    themeChange = false;
    if (lastSaveResult() != SAVED) {
        // Restarting now would come back in the old look with the new one half stored.
        r->lcd_boot = before;
        return;
    }
    sysInfoToTinyStorage();
    setZoomINReboot();
}

void MenuDisplayCtrl::showSaveResult(bool written, const SysInfo& before) {
    if (themeChange && written && popupCtrl)
        popupCtrl->popup_save_reboot(3, true);
    else
        SettingsCtrl::showSaveResult(written, before);
}

void MenuDisplayCtrl::setZoomINReboot() {
    restartBoardNow();
}
