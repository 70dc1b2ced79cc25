/*
 * Ties the frame-rate index and a nested picture screen to one settings table, and flags a changed
 * rate.
 */
#include "screens/camera/menu_fcam_ctrl.h"

#include "core/ui_state.h"
#include "msg_codes.h"

int fpsOfIndex(int index) {
    // Any index but 0 gives 30, so 2 would too.
    return index != 0 ? 30 : 15;
}

MenuFcamCtrl::MenuFcamCtrl()
    : SettingsCtrl("MenuFcamCtrl", "menu_fcam.xml", true),
      imageScreen(std::make_unique<MenuFbrightCtrl>()) {
    // The initializer list has already built imageScreen, so get() is not null here; the member
    // keeps ownership.
    setTable({
        {"save"},
        {"back"},
        {"drive_f_res"},
        {"f_frame", 2, &SysInfo::f_frame, "menu_cam/btn_setting_fps", MSG_UI_SET_FRONT_FPS,
         fpsOfIndex},
        {"f_brightness", imageScreen.get()},
    });
}

void MenuFcamCtrl::applyToHardware(const SysInfo& before) {
    // Whether or not recording runs: the mode controller restarts the capture on resuming.
    if (getSysInfoRecord()->f_frame != before.f_frame) cameraSettingChanged = 1;
}
