/*
 * Builds the protection page from a table that ties each value button to a SysInfo field, and
 * picks the voltage pictures by battery type. No entry carries a message code, so a save sends
 * nothing.
 */
#include "screens/system/menu_protect_ctrl.h"

#include "core/ui_state.h"

MenuProtectCtrl::MenuProtectCtrl() : SettingsCtrl("MenuProtectCtrl", "menu_protect.xml") {
    alreadyOpenText = "exist windows";
    setTable({
        {"save"},
        {"back"},
        {"voltage", 5, &SysInfo::voltage, "menu_protect/lowvolt"},
        {"time", 5, &SysInfo::time, "menu_protect/clock"},
        {"lcd_temperature", 3, &SysInfo::lcd_temperature, "menu_protect/LCD"},
        {"sys_temperature", 3, &SysInfo::sys_temperature, "menu_protect/system"},
    });
}

std::string MenuProtectCtrl::imageBase(const SettingsButton& b) {
    if (b.name == "voltage" && is24Volt == 1) return imageRoot() + "menu_protect/lowvolt24";
    return SettingsCtrl::imageBase(b);
}
