/*
 * Builds the table that ties the rear picture buttons to SysInfo fields, and after a save compares
 * the stored record with the earlier one to choose the hardware writes.
 */
#include "screens/camera/menu_rbright_ctrl.h"

#include "core/device_utils.h"
#include "core/rcam_link.h"
#include "core/ui_state.h"

MenuRbrightCtrl::MenuRbrightCtrl() : SettingsCtrl("MenuRbrightCtrl", "menu_rbright.xml") {
    setTable({
        {"save"},
        {"back"},
        {"r_sharp", 3, &SysInfo::r_sharp, "menu_cam/r_bright/btn_setting_sharp"},
        {"r_shade", 3, &SysInfo::r_shade, "menu_cam/r_bright/btn_setting_bright"},
        {"r_bright", 3, &SysInfo::r_bright, "menu_cam/r_bright/btn_setting_night_bright"},
        {"r_location", 2, &SysInfo::r_location, "menu_cam/r_bright/btn_setting_location"},
    });
}

void MenuRbrightCtrl::applyToHardware(const SysInfo& before) {
    const SysInfo* r = getSysInfoRecord();
    // The module's register 6: 4 mounted on the boot lid (index 1), 7 on the rear window.
    if (r->r_location != before.r_location && rearLedActive == 1)
        rcamSerialWrite(0, 6, r->r_location == 1 ? 4 : 7);
    // The arguments run brightness, shade, sharpness, the reverse of the table's order. A save
    // that changed only the mounting sends these three as well.
    rearCamerasetBrightness(r->r_bright, r->r_shade, r->r_sharp);
}
