/*
 * Binds three SysInfo picture fields to the dialog's buttons through the SettingsCtrl table and
 * passes them to the sensor in one call.
 */
#include "screens/camera/menu_fbright_ctrl.h"

#include "screens/camera/sensor_tuning.h"

MenuFbrightCtrl::MenuFbrightCtrl() : SettingsCtrl("MenuFbrightCtrl", "menu_fbright.xml") {
    setTable({
        {"save"},
        {"back"},
        {"f_sharp", 3, &SysInfo::f_sharp, "menu_cam/f_bright/btn_setting_sharp"},
        {"f_shade", 3, &SysInfo::f_shade, "menu_cam/f_bright/btn_setting_bright"},
        {"f_bright", 3, &SysInfo::f_bright, "menu_cam/f_bright/btn_setting_night_bright"},
    });
}

void MenuFbrightCtrl::applyToHardware(const SysInfo&) {
    // Reads the current record because the unnamed argument holds the values before the change.
    const SysInfo* r = getSysInfoRecord();
    set_hm1375(r->f_sharp, r->f_shade, r->f_bright);
}
