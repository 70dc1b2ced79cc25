"""The system page and its display, protection and sensitivity pages: dialogs and value-button
pictures, both themes, in the shared settings look."""
import gen
import settings_look as look

DEG = "\u00b0C"

# Value buttons: image base, the label, the value shown for each index.
VALUES = {
    "menu_system/btn_setting_speaker": ("Speaker volume", ["Off", "1", "2", "3", "4"]),
    "menu_display/btn_setting_lcd": ("Screen time-out",
                                     ["Off after 1 min", "Off after 3 min", "Clock after 1 min",
                                      "Stays on"]),
    "menu_display/btn_setting_menu_type": ("Live view buttons", ["Auto hide", "Always shown"]),
    "menu_display/btn_setting_led_front": ("Front camera LED", ["Pattern 1", "Pattern 2", "Off"]),
    "menu_display/btn_setting_led_rear": ("Rear camera LED", ["Pattern 1", "Pattern 2", "Off"]),
    "menu_display/btn_setting_lcdboot": ("Start view and look",
                                         ["View 1", "View 2", "View 3", "Clock", "Silver look"]),
    "menu_protect/lowvolt": ("Battery cut-off (12 V)",
                             ["11.6 V", "11.8 V", "12.0 V", "12.2 V", "13.5 V, always"]),
    "menu_protect/lowvolt24": ("Battery cut-off (24 V)",
                               ["23.2 V", "23.6 V", "24.0 V", "24.4 V", "28.0 V, always"]),
    "menu_protect/clock": ("Parking time limit", ["6 h", "12 h", "48 h", "60 h", "No limit"]),
    "menu_protect/LCD": ("Screen off when hot", [f"70 {DEG}", f"75 {DEG}", f"80 {DEG}"]),
    "menu_protect/system": ("Power off when hot", [f"90 {DEG}", f"95 {DEG}", "Never"]),
    "menu_sensitive/btn_setting_motion": ("Parking motion",
                                          ["Off", "Level 1", "Level 2", "Level 3", "Level 4",
                                           "Level 5 (most)"]),
    "menu_sensitive/btn_setting_parking": ("Parking impact",
                                           ["Level 1", "Level 2", "Level 3", "Level 4",
                                            "Level 5 (most)"]),
    "menu_sensitive/btn_sub03_03": ("Driving impact",
                                    ["Level 1", "Level 2", "Level 3", "Level 4", "Level 5 (most)",
                                     "Off"]),
}

# Push buttons that open a page: image base ("_normal"/"_press" added) and label.
OPENERS = {
    "menu_system/btn_setting_volt": "Protection",
    "menu_system/btn_setting_display": "Display",
    "menu_system/btn_setting_sensitivity": "Sensitivity",
    "menu_system/btn_setting_time": "Date and time",
    "menu_system/btn_setting_ldws": "Lane warning",
    "menu_display/btn_setting_touch": "Touch calibration",
}
PLAIN = ("_normal", "_press")

# Each page: file, title, widgets (name, cell, base, suffixes for push buttons).
PAGES = [
    ("menu_system.xml", "system", [
        ("speaker", 0, "menu_system/btn_setting_speaker_02"),
        ("display", 1, "menu_system/btn_setting_display", PLAIN),
        ("volt", 2, "menu_system/btn_setting_volt", PLAIN),
        ("sensitivity", 3, "menu_system/btn_setting_sensitivity", PLAIN),
        ("time", 4, "menu_system/btn_setting_time", PLAIN),
        ("ldws", 5, "menu_system/btn_setting_ldws", PLAIN),
    ]),
    ("menu_display.xml", "display", [
        ("lcd_off", 0, "menu_display/btn_setting_lcd_01"),
        ("menu_hide", 1, "menu_display/btn_setting_menu_type_01"),
        ("f_led", 2, "menu_display/btn_setting_led_front_01"),
        ("r_led", 3, "menu_display/btn_setting_led_rear_01"),
        ("lcd_boot", 4, "menu_display/btn_setting_lcdboot_02"),
        ("touch", 5, "menu_display/btn_setting_touch", PLAIN),
    ]),
    ("menu_protect.xml", "lowvolt", [
        ("voltage", 0, "menu_protect/lowvolt_03"),
        ("time", 1, "menu_protect/clock_01"),
        ("lcd_temperature", 2, "menu_protect/LCD_01"),
        ("sys_temperature", 3, "menu_protect/system_01"),
    ]),
    ("menu_sensitive.xml", "sensitivity", [
        ("motion", 0, "menu_sensitive/btn_setting_motion_03"),
        ("park_sensitive", 1, "menu_sensitive/btn_setting_parking_02"),
        ("drive_sensitive", 2, "menu_sensitive/btn_sub03_03_02"),
    ]),
]


def make(m):
    for theme in gen.THEME_DIRS:
        for base, (label, values) in VALUES.items():
            look.value_button(m, theme, base, label, values)
        for base, label in OPENERS.items():
            look.push_button(m, theme, base, label, PLAIN)
        for file, title, widgets in PAGES:
            look.dialog(m, theme, file, title, widgets)
