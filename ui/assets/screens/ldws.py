"""The lane-departure screens: the settings page (menu_ldws.xml, on the settings look) and the
calibration's seven windows over the live picture (ldws_top.xml: instructions with home and
back; ldws_body.xml: the arrows; ldws_bottom.xml: the choice bar; ldws_vanish.xml,
ldws_bonnet.xml: the two lines; ldws_ltire.xml, ldws_rtire.xml: the tire marks), whose
pictures lie in calibration/ of both image folders."""
import gen
import settings_look as look

KEY = "#565757"  # the colour key: the camera picture shows through
TOP_H = 110
TOPS = {  # at most about 30 characters: the text sits between home and back
    "top_bonnet": "Set the bonnet line",
    "top_auto": "Drive straight: finding lanes",
    "top_man": "Choose a mark to adjust",
    "top_line": "Set the horizon line",
    "top_tire_pos": "Place the wheels",
    "top_l_tire": "Fine-tune the left wheel",
    "top_r_tire": "Fine-tune the right wheel",
    "top_sens": "Drive straight: finding lanes",
    "top_sens_complete": "Calibration complete",
    "top_retry": "No lanes found: drive, retry",
}
# Arrow pictures: file, drawing.
ARROWS = {
    "left": "M40 16L18 32L40 48",
    "right": "M24 16L46 32L24 48",
    "up": "M16 40L32 18L48 40",
    "down": "M16 24L32 46L48 24",
    "wide": "M26 16L10 32L26 48M38 16L54 32L38 48",
    "narrow": "M10 16L26 32L10 48M54 16L38 32L54 48",
    "pos": "M12 32H52M20 22L12 32L20 42M44 22L52 32L44 42",
    "width": "M12 20V44M52 20V44M18 32H46",
}
CHOICES = [("bonnet", "bline", "Bonnet"), ("vanish", "vline", "Horizon"), ("tire", "tire", "Wheels"),
           ("ltire", "ltire", "Left"), ("rtire", "rtire", "Right")]


def button(name, x, y, w, h, n, p):
    return (f'    <button{gen.attrs(name=name, x=x, y=y, w=w, h=h)}'
            f'{gen.attrs(**gen.image_attrs(n, p))}/>\n')


def child(m, script, name, x, y, w, h, inner, bg=None, bgimage=None):
    m.write(f"{script}/{name}.xml", gen.dialog(
        f'<childwindow{gen.attrs(name=name, x=x, y=y, w=w, h=h, bgcolor=bg, bgimage=bgimage)} '
        'shown="false">', inner))


def frame(p, w, h, pressed, radius=14):
    fill = p["pressed"] if pressed else p["button"]
    edge = p["pressed"] if pressed else p["button_edge"]
    return (f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="{radius}" fill="{fill}" '
            f'stroke="{edge}" stroke-width="3"/>')


def calibration_images(m, theme):
    img = look.dirs(theme)[1]
    p = gen.PALETTES[theme]
    d = f"{img}/calibration"
    for name, words in TOPS.items():
        body = (f'<rect width="800" height="{TOP_H}" fill="{p["panel"]}" opacity="0.92"/>'
                f'<rect y="{TOP_H - 4}" width="800" height="4" fill="{p["accent"]}"/>'
                + gen.text(400, TOP_H / 2 + 10, words, 28, p["title"], "bold", "middle"))
        m.png(f"{d}/{name}.png", gen.svg(800, TOP_H, body))
    m.png(f"{d}/topbar.png", gen.svg(800, TOP_H, f'<rect width="800" height="{TOP_H}" '
                                     f'fill="{p["panel"]}"/>'))
    for base, label in (("rec", "Home"), ("cancle", "Back")):
        for st in ("n", "p"):
            pr = st == "p"
            fg = p["pressed_text"] if pr else p["button_text"]
            m.png(f"{d}/{base}_{st}.png", gen.svg(120, 80, frame(p, 120, 80, pr) + gen.text(
                60, 50, label, 28, fg, "bold", "middle")))
    for base, path in ARROWS.items():
        for st in ("n", "p"):
            pr = st == "p"
            fg = p["pressed_text"] if pr else p["accent"]
            m.png(f"{d}/{base}_{st}.png", gen.svg(96, 96, frame(p, 96, 96, pr, 20) + gen.at(
                16, 16, 1.0, f'<path d="{path}" fill="none" stroke="{fg}" stroke-width="6" '
                'stroke-linecap="round" stroke-linejoin="round"/>')))
    m.png(f"{d}/bottom_sub.png", gen.svg(800, 90, f'<rect width="800" height="90" '
                                         f'fill="{p["panel"]}"/>'))
    for _, base, label in CHOICES:
        for st in ("n", "p"):
            pr = st == "p"
            fg = p["pressed_text"] if pr else p["button_text"]
            m.png(f"{d}/{base}_{st}.png", gen.svg(148, 76, frame(p, 148, 76, pr) + gen.text(
                74, 48, label, 26, fg, "bold", "middle")))
    m.png(f"{d}/horizontal.png", gen.svg(800, 6, f'<rect width="800" height="6" '
                                         f'fill="{p["accent"]}"/>'))
    # The tire marks: a wheel; its offset (index 5 none) as a short bar and its number.
    for i in range(11):
        off = i - 5
        body = (f'<rect x="9" y="4" width="32" height="52" rx="8" fill="none" '
                f'stroke="{p["accent"]}" stroke-width="6"/>'
                f'<rect x="{21 + 2 * off}" y="22" width="8" height="16" fill="{p["accent"]}"/>')
        m.png(f"{d}/tire{i:02d}_n.png", gen.svg(50, 60, body))


def settings_images(m, theme):
    img = look.dirs(theme)[1]
    p = gen.PALETTES[theme]
    # Inert (warning off): the same picture, greyed, without a pressed state.
    grey = dict(p, button_text=p["button_edge"], accent=p["button_edge"])
    look.value_button(m, theme, "menu_ldws/btn_setting_ldws_onoff", "Lane warning", ["Off", "On"])
    for base, label, values in (
            ("btn_setting_ldws_warning", "Warning sound", ["Beep", "Chime", "Voice"]),
            ("btn_setting_ldws_speed", "Warn from", ["60 km/h", "70 km/h", "80 km/h", "90 km/h"])):
        look.value_button(m, theme, f"menu_ldws/{base}", label, values)
        for i, v in enumerate(values):
            m.png(f"{img}/menu_ldws/{base}_{i:02d}.png", look.value_svg(grey, label, v, False))
    for base, label in (("btn_setting_ldws_auto", "Automatic calibration"),
                        ("btn_setting_ldws_manual", "Manual calibration")):
        look.push_button(m, theme, f"menu_ldws/{base}", label)
        m.png(f"{img}/menu_ldws/{base}.png", look.push_svg(grey, label, False))


def make(m):
    for theme in gen.THEME_DIRS:
        settings_images(m, theme)
        calibration_images(m, theme)
        look.dialog(m, theme, "menu_ldws.xml", "ldws", [
            ("on_off", 0, "menu_ldws/btn_setting_ldws_onoff_00"),
            ("beep", 1, "menu_ldws/btn_setting_ldws_warning_00", ("", "")),
            ("speed", 2, "menu_ldws/btn_setting_ldws_speed_01", ("", "")),
            ("auto", 4, "menu_ldws/btn_setting_ldws_auto", ("", "")),
            ("man", 5, "menu_ldws/btn_setting_ldws_manual", ("", "")),
        ])
    # The screen reads only share/script/; silver copies keep the two folders alike.
    for theme, (script, img) in gen.THEME_DIRS.items():
        c = f"share/{img}/calibration/"
        child(m, script, "ldws_top", 0, 0, 800, TOP_H,
              button("common_home", 8, 15, 120, 80, c + "rec_n.png", c + "rec_p.png")
              + button("common_back", 672, 15, 120, 80, c + "cancle_n.png", c + "cancle_p.png"),
              bgimage=c + "topbar.png")
        body = ""
        for name, file, x, y in (("left", "left", 20, 280), ("up", "up", 684, 130),
                                 ("down", "down", 684, 280), ("right", "right", 130, 280),
                                 ("function", "pos", 20, 130)):
            body += button(name, x, y, 96, 96, c + file + "_n.png", c + file + "_p.png")
        child(m, script, "ldws_body", 0, 0, 800, 480, body, bg=KEY)
        bar = ""
        for i, (name, base, _) in enumerate(CHOICES):
            bar += button(name, 8 + 158 * i, 7, 148, 76, c + base + "_n.png", c + base + "_p.png")
        child(m, script, "ldws_bottom", 0, 390, 800, 90, bar, bgimage=c + "bottom_sub.png")
        child(m, script, "ldws_vanish", 100, 272, 600, 6, "", bgimage=c + "horizontal.png")
        child(m, script, "ldws_bonnet", 0, 412, 800, 6, "", bgimage=c + "horizontal.png")
        child(m, script, "ldws_ltire", 200, 409, 50, 60, "", bgimage=c + "tire05_n.png")
        child(m, script, "ldws_rtire", 550, 409, 50, 60, "", bgimage=c + "tire05_n.png")
