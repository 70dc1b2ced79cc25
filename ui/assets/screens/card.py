"""The storage screens, in both themes.

menu_mmc.xml: the card's split between the recording regions (one picture per split: a bar of
the five regions and the three percentages that change), the format button and two spacers.
menu_info.xml: the set-up at a glance (set_inf.png holds the captions and units; the labels
hold the values the screen sets), the front LED's picture (one per pattern) and the factory
reset button. Image names are those the screens release.
"""
import math

import gen
import settings_look as look

W, H = look.W, look.H
# Normal, parking, event percentages of each split; user and keep get 5 each.
SPLITS = [(20, 50, 20), (20, 60, 10), (30, 40, 20), (40, 40, 10), (50, 20, 20), (50, 30, 10)]
RATIO = (16, 104, 768, 160)
FORMAT = look.CELLS[4]
SPACE1, SPACE2 = look.CELLS[5], look.CELLS[7]

INFO_PANEL = (16, 104, 512, 360)
LED = (544, 104, 240, 264)
FACTORY = (544, 384, 240, 80)
ROW_H = 50
# Caption, unit, the labels of the row (name, x offset in the panel, width, sample text).
INFO_ROWS = [
    ("Front camera", "fps", [("f_cam_res", 200, 170, "1280x720p"), ("f_cam_frame", 372, 44, "30")]),
    ("Rear camera", "fps", [("r_cam_res", 200, 170, "720x480p"), ("r_cam_frame", 372, 44, "30")]),
    ("Normal recording", "%", [("m_drv_nor", 372, 44, "50")]),
    ("Event recording", "%", [("m_drv_evt", 372, 44, "20")]),
    ("Parking recording", "%", [("m_prk_mot", 372, 44, "20")]),
    ("Speaker", None, [("speaker", 200, 290, "Volume 2")]),
    ("Software", None, [("version", 200, 290, "ver 1.056")]),
]
LED_PATTERNS = [("Blinks", "every second"), ("Blinks", "slowly"), ("Off", "")]


def ratio_svg(p, split, pressed):
    w, h = RATIO[2], RATIO[3]
    fg = p["pressed_text"] if pressed else p["button_text"]
    body = (f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="14" '
            f'fill="{p["pressed"] if pressed else p["button"]}" '
            f'stroke="{p["pressed"] if pressed else p["button_edge"]}" stroke-width="3"/>')
    body += gen.text(22, 38, "Recording space", 24, fg, "bold")
    body += (f'<path d="M{w - 38} 18L{w - 28} 28L{w - 38} 38" fill="none" stroke="{fg}" '
             'stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>')
    names = ["Normal", "Parking", "Event", "User", "Keep"]
    values = list(split) + [5, 5]
    shades = ["#2E86DE", "#8E44AD", "#E67E22", "#7F8C8D", "#16A085"]
    x0, bar_w, y = 22, w - 44, 58
    x = x0
    for name, v, c in zip(names, values, shades):
        seg = bar_w * v / 100
        body += (f'<rect x="{x:.1f}" y="{y}" width="{seg - 2:.1f}" height="40" rx="4" '
                 f'fill="{c}"/>')
        if v >= 10:
            body += gen.text(x + seg / 2, y + 28, f"{v}%", 20, "#FFFFFF", "bold", "middle")
        x += seg
    for i, (name, v) in enumerate(zip(names[:3], split)):
        body += gen.text(22 + 250 * i, 134, f"{name} {v}%", 22, fg)
    return gen.svg(w, h, body)


def info_svg(p):
    w, h = INFO_PANEL[2], INFO_PANEL[3]
    body = (f'<rect x="1" y="1" width="{w - 2}" height="{h - 2}" rx="14" fill="{p["button"]}" '
            f'stroke="{p["edge"]}" stroke-width="2"/>')
    for i, (caption, unit, _) in enumerate(INFO_ROWS):
        y = 10 + ROW_H * i
        if i:
            body += (f'<path d="M16 {y}H{w - 16}" stroke="{p["edge"]}" stroke-width="1" '
                     'opacity="0.5"/>')
        body += gen.text(18, y + 33, caption, 20, p["text"])
        if unit:
            body += gen.text(424, y + 33, unit, 20, p["text"])
    return gen.svg(w, h, body)


def led_svg(p, index):
    w, h = LED[2], LED[3]
    title, sub = LED_PATTERNS[index]
    on = index != 2
    lamp = "#FF3B30" if on else p["edge"]
    body = (f'<rect x="1" y="1" width="{w - 2}" height="{h - 2}" rx="14" fill="{p["button"]}" '
            f'stroke="{p["edge"]}" stroke-width="2"/>')
    body += gen.text(w / 2, 40, "Front LED", 22, p["text"], "bold", "middle")
    if on:
        body += f'<circle cx="{w / 2}" cy="120" r="44" fill="{lamp}" opacity="0.25"/>'
        for k in range(8):
            a = math.pi * k / 4
            body += (f'<path d="M{w / 2 + 52 * math.cos(a):.1f} {120 + 52 * math.sin(a):.1f}'
                     f'L{w / 2 + 66 * math.cos(a):.1f} {120 + 66 * math.sin(a):.1f}" '
                     f'stroke="{lamp}" stroke-width="4" stroke-linecap="round"/>')
    body += f'<circle cx="{w / 2}" cy="120" r="28" fill="{lamp}"/>'
    body += gen.text(w / 2, 218, title, 24, p["accent"], "bold", "middle")
    if sub:
        body += gen.text(w / 2, 246, sub, 20, p["text"], "normal", "middle")
    return gen.svg(w, h, body)


def image(name, rect, path):
    x, y, w, h = rect
    return f'    <image{gen.attrs(name=name, x=x, y=y, w=w, h=h, image=path)}/>\n'


def make_mmc(m, theme):
    script, img = gen.THEME_DIRS[theme]
    p = gen.PALETTES[theme]
    for i, split in enumerate(SPLITS):
        for st in ("n", "p"):
            m.png(f"{img}/menu_mmc/btn_setting_memory_alloc_{i:02d}_{st}.png",
                  ratio_svg(p, split, st == "p"))
    look.push_button(m, theme, "menu_mmc/btn_setting_microsd_format", "Format card")
    root = f"share/{img}/"
    look.dialog(m, theme, "menu_mmc.xml", "memory", [
        ("mmc_ratio", RATIO, "menu_mmc/btn_setting_memory_alloc_04"),
        ("mmc_format", FORMAT, "menu_mmc/btn_setting_microsd_format"),
    ], extra=image("space1", SPACE1, f"{root}common/img_setting_empty_space_01.png")
       + image("space2", SPACE2, f"{root}common/img_setting_empty_space_02.png"))


def make_info(m, theme):
    script, img = gen.THEME_DIRS[theme]
    p = gen.PALETTES[theme]
    root = f"share/{img}/"
    m.png(f"{img}/menu_info/set_inf.png", info_svg(p))
    for i in range(len(LED_PATTERNS)):
        m.png(f"{img}/menu_info/img_setting_informationbg_{i:02d}.png", led_svg(p, i))
    look.push_button(m, theme, "menu_info/btn_setting_factory_reset", "Factory reset",
                     w=FACTORY[2], h=FACTORY[3], arrow=False)
    x0, y0 = INFO_PANEL[0], INFO_PANEL[1]
    inner = image("info_bg", INFO_PANEL, f"{root}menu_info/set_inf.png")
    for i, (_, _, labels) in enumerate(INFO_ROWS):
        for name, dx, w, sample in labels:
            where = gen.attrs(name=name, x=x0 + dx, y=y0 + 16 + ROW_H * i, w=w, h=38,
                              text=sample, size=22)
            inner += (f'    <label{where}'
                      f'{gen.attrs(color=p["accent"], selcolor=p["accent"], align="right")}/>\n')
    # The screen sets the LED picture from the default theme's folder under both themes.
    inner += image("led", LED, f"{root}menu_info/img_setting_informationbg_01.png")
    look.dialog(m, theme, "menu_info.xml", "information",
                [("factory", FACTORY, "menu_info/btn_setting_factory_reset")], save=False,
                extra=inner)


def make(m):
    for theme in gen.THEME_DIRS:
        make_mmc(m, theme)
        make_info(m, theme)
