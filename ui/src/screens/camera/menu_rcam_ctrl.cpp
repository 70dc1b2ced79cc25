/*
 * Builds the rear camera screen's table, and on a changed rear frame rate sets the restart flag if
 * the rear camera is recording.
 */
#include "screens/camera/menu_rcam_ctrl.h"

#include "core/ui_state.h"
#include "msg_codes.h"
#include "screens/camera/menu_fcam_ctrl.h"

// imageScreen is built before the body runs, so setTable() can take its raw pointer; the member
// keeps ownership.
MenuRcamCtrl::MenuRcamCtrl()
    : SettingsCtrl("MenuRcamCtrl", "menu_rcam.xml", true),
      imageScreen(std::make_unique<MenuRbrightCtrl>()) {
    // Table order is send order: 2018 before 2016.
    setTable({
        {"save"},
        {"back"},
        {"drive_r_res"},
        {"r_frame", 2, &SysInfo::r_frame, "menu_cam/btn_setting_fps", MSG_UI_SET_REAR_FPS,
         fpsOfIndex},
        {"park_r_rec", 2, &SysInfo::park_r_rec, "menu_cam/btn_setting_rear",
         MSG_UI_SET_REAR_PARK_REC},
        {"r_brightness", imageScreen.get()},
    });
}

void MenuRcamCtrl::applyToHardware(const SysInfo& before) {
    if (getSysInfoRecord()->r_frame != before.r_frame && rearLedActive == 1)
        cameraSettingChanged = 1;
}
