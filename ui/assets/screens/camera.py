"""The camera screens (menu_fcam.xml, menu_rcam.xml: resolution, frame rate, rear recording in
parking, the picture button) and the picture screens (menu_fbright.xml, menu_rbright.xml:
sharpness, shade, brightness and, for the rear camera, its mounting), on the settings look."""
import gen
import settings_look as look

FPS = ["15 fps", "30 fps"]
LEVELS = {
    "btn_setting_sharp": ("Sharpness", ["Soft", "Normal", "Sharp"]),
    "btn_setting_bright": ("Shade", ["Light", "Normal", "Deep"]),
    "btn_setting_night_bright": ("Brightness", ["Dark", "Normal", "Bright"]),
}


def info_button(m, theme, base, label, value):
    """A button that only shows a value (the recording resolution): one picture, no arrow."""
    img = look.dirs(theme)[1]
    p = gen.PALETTES[theme]
    body = (f'<rect x="2" y="2" width="{look.CELL_W - 4}" height="{look.CELL_H - 4}" rx="14" '
            f'fill="{p["panel"]}" stroke="{p["button_edge"]}" stroke-width="3"/>'
            + gen.text(22, look.CELL_H / 2 + 9, label, 24, p["button_text"])
            + gen.text(look.CELL_W - 22, look.CELL_H / 2 + 10, value, 28, p["accent"], "bold",
                       "end"))
    m.png(f"{img}/{base}_normal.png", gen.svg(look.CELL_W, look.CELL_H, body))


def make(m):
    for theme in gen.THEME_DIRS:
        info_button(m, theme, "menu_cam/btn_setting_720p", "Resolution", "1280 x 720")
        info_button(m, theme, "menu_cam/btn_setting_1080p", "Resolution", "1920 x 1080")
        info_button(m, theme, "menu_cam/btn_setting_parking_720p15fps", "Resolution", "720 x 480")
        look.value_button(m, theme, "menu_cam/btn_setting_fps", "Frame rate", FPS)
        look.value_button(m, theme, "menu_cam/btn_setting_rear", "Record in parking", ["Off", "On"])
        look.push_button(m, theme, "menu_cam/btn_setting_brightness", "Picture",
                         ("_normal", "_press"))
        look.push_button(m, theme, "menu_cam/btn_setting_brightness_rear", "Picture",
                         ("_normal", "_press"))
        for side in ("f_bright", "r_bright"):
            for prefix, (label, values) in LEVELS.items():
                look.value_button(m, theme, f"menu_cam/{side}/{prefix}", label, values)
        look.value_button(m, theme, "menu_cam/r_bright/btn_setting_location", "Mounting",
                          ["Rear window", "Boot lid"])

        look.dialog(m, theme, "menu_fcam.xml", "front", [
            ("drive_f_res", 0, "menu_cam/btn_setting_720p", ("_normal", "_normal")),
            ("f_frame", 1, "menu_cam/btn_setting_fps_01"),
            ("f_brightness", 2, "menu_cam/btn_setting_brightness", ("_normal", "_press")),
        ])
        look.dialog(m, theme, "menu_rcam.xml", "rear", [
            ("drive_r_res", 0, "menu_cam/btn_setting_parking_720p15fps", ("_normal", "_normal")),
            ("r_frame", 1, "menu_cam/btn_setting_fps_01"),
            ("park_r_rec", 2, "menu_cam/btn_setting_rear_01"),
            ("r_brightness", 3, "menu_cam/btn_setting_brightness_rear", ("_normal", "_press")),
        ])
        for side, file, extra in (("f", "menu_fbright.xml", []),
                                  ("r", "menu_rbright.xml",
                                   [("r_location", 3, "menu_cam/r_bright/btn_setting_location_01")])):
            look.dialog(m, theme, file, "bright_front", [
                (f"{side}_sharp", 0, f"menu_cam/{side}_bright/btn_setting_sharp_01"),
                (f"{side}_shade", 1, f"menu_cam/{side}_bright/btn_setting_bright_01"),
                (f"{side}_bright", 2, f"menu_cam/{side}_bright/btn_setting_night_bright_01"),
            ] + extra)
