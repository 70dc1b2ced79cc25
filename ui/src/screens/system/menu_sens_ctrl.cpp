/*
 * Describes the sensitivity page as a table: each value entry gives the button's number of states,
 * its SysInfo field, its picture base and the message code that a save sends for it.
 */
#include "screens/system/menu_sens_ctrl.h"

#include "msg_codes.h"

// Sent in this order, each with its index: 2013, 2015, 2014.
MenuSensCtrl::MenuSensCtrl() : SettingsCtrl("MenuSensCtrl", "menu_sensitive.xml") {
    setTable({
        {"save"},
        {"back"},
        {"motion", 6, &SysInfo::motion, "menu_sensitive/btn_setting_motion",
         MSG_UI_SET_MOTION_SENSITIVITY},
        {"park_sensitive", 5, &SysInfo::park_sensitive, "menu_sensitive/btn_setting_parking",
         MSG_UI_PARK_GSENSOR_SENSITIVITY},
        {"drive_sensitive", 6, &SysInfo::drive_sensitive, "menu_sensitive/btn_sub03_03",
         MSG_UI_GSENSOR_SENSORTIVITY},
    });
}
