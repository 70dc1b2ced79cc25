"""The clock page: menu_timezone.xml (six fields to touch, "afternoon" beside the hour, "up",
"down" and "back"), in both themes. A touched field is selected (its accent edge); "up" and
"down" step it. The labels start with a sample time and the default zone; the page sets them
from the clock when it opens."""
import gen
import settings_look as look

W, H = look.W, look.H
# Field, label text at start, rectangle, label size.
FIELDS = [
    ("year", "2026", (24, 112, 200, 100), 44),
    ("month", "12", (240, 112, 136, 100), 44),
    ("day", "27", (392, 112, 136, 100), 44),
    ("afternoon", "AM", (24, 228, 200, 100), 36),
    ("hour", "10", (240, 228, 136, 100), 44),
    ("minute", "15", (392, 228, 136, 100), 44),
    ("utc", "UTC_TIMEZONE_083_STR", (24, 344, 504, 112), 22),
]
UP = (560, 112, 216, 160)
DOWN = (560, 296, 216, 160)
CAPTIONS = {"year": "Year", "month": "Month", "day": "Day", "hour": "Hour", "minute": "Min",
            "utc": "Time zone"}


def field_svg(p, w, h, selected, caption):
    edge = p["accent"] if selected else p["button_edge"]
    body = (f'<rect x="3" y="3" width="{w - 6}" height="{h - 6}" rx="14" fill="{p["button"]}" '
            f'stroke="{edge}" stroke-width="{6 if selected else 3}"/>')
    if caption:
        body += gen.text(14, 26, caption, 17, p["accent"] if selected else p["text"])
    return gen.svg(w, h, body)


def arrow_svg(p, w, h, pointing_up, pressed):
    fill = p["pressed"] if pressed else p["button"]
    fg = p["pressed_text"] if pressed else p["accent"]
    cx, cy = w / 2, h / 2
    d = (f"M{cx - 40} {cy + 20}L{cx} {cy - 24}L{cx + 40} {cy + 20}Z" if pointing_up
         else f"M{cx - 40} {cy - 20}L{cx} {cy + 24}L{cx + 40} {cy - 20}Z")
    return gen.svg(w, h, f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="16" '
                   f'fill="{fill}" stroke="{p["pressed"] if pressed else p["button_edge"]}" '
                   f'stroke-width="3"/><path d="{d}" fill="{fg}"/>')


# Touch calibration: the six targets (row, column) at h/8, h/2, 7h/8 and w/8, 7w/8.
POINT = 64
TARGETS = {"point00": (100, 60), "point01": (700, 60), "point10": (100, 240),
           "point11": (700, 240), "point20": (100, 420), "point21": (700, 420)}
GUIDES = {
    "start": ("Touch calibration", ["Touch the centre of each cross", "as it appears."]),
    "verify": ("Check", ["Touch the crosses once more", "to check the calibration."]),
    "complete": ("Calibrated", ["The touch panel is calibrated."]),
    "retry": ("Not calibrated", ["The check missed its targets.", "Touch to try again."]),
}
BOTTOM_H = 96


def guide_svg(p, title, lines):
    body = (f'<rect width="{W}" height="{H}" fill="{p["panel"]}"/>'
            + gen.text(W / 2, 196, title, 34, p["title"], "bold", "middle"))
    for i, line in enumerate(lines):
        body += gen.text(W / 2, 244 + 36 * i, line, 24, p["text"], "normal", "middle")
    return gen.svg(W, H, body)


def point_svg(p):
    c = p["accent"]
    h = POINT / 2
    return gen.svg(POINT, POINT, f'<circle cx="{h}" cy="{h}" r="22" fill="none" stroke="{c}" '
                   f'stroke-width="3"/><path d="M{h} 4V{POINT - 4}M4 {h}H{POINT - 4}" '
                   f'stroke="{c}" stroke-width="3"/><circle cx="{h}" cy="{h}" r="4" fill="{c}"/>')


def make_cal(m, theme):
    script, img = gen.THEME_DIRS[theme]
    p = gen.PALETTES[theme]
    root = f"share/{img}/menu_touch"
    for name, (title, lines) in GUIDES.items():
        m.png(f"{img}/menu_touch/{name}.png", guide_svg(p, title, lines))
    m.png(f"{img}/menu_touch/point.png", point_svg(p))
    inner = ""
    for name, (x, y) in sorted(TARGETS.items()):
        inner += (f'    <image{gen.attrs(name=name, x=x - POINT // 2, y=y - POINT // 2)}'
                  f'{gen.attrs(w=POINT, h=POINT, image=root + "/point.png")} visible="false"/>\n')
    m.write(f"{script}/menu_cal.xml", gen.dialog(
        f'<childwindow name="menu_cal" x="0" y="0" w="{W}" h="{H}" '
        f'bgimage="{root}/start.png" shown="false">', inner))
    common = f"share/{img}/common"
    bx, _, bw, bh = look.BACK
    back = (f'    <button{gen.attrs(name="back", x=bx, y=(BOTTOM_H - bh) // 2, w=bw, h=bh)}'
            f'{gen.attrs(**gen.image_attrs(f"{common}/btn_setting_back_n.png", f"{common}/btn_setting_back_p.png"))}/>\n')
    m.write(f"{script}/menu_cal_bottom.xml", gen.dialog(
        f'<childwindow name="menu_cal_bottom" x="0" y="{H - BOTTOM_H}" w="{W}" h="{BOTTOM_H}" '
        f'bgcolor="{p["button"]}" shown="false">', back))


def make(m):
    for theme in gen.THEME_DIRS:
        make_cal(m, theme)
    for theme, (script, img) in gen.THEME_DIRS.items():
        p = gen.PALETTES[theme]
        root = f"share/{img}/menu_timezone"
        m.png(f"{img}/menu_timezone/title.png", look.title_svg(p, "Date and time"))
        for name, _, (x, y, w, h), _ in FIELDS:
            for st, sel in (("n", False), ("s", True)):
                m.png(f"{img}/menu_timezone/{name}_{st}.png",
                      field_svg(p, w, h, sel and name != "afternoon", CAPTIONS.get(name)))
        for name, rect, pointing_up in (("up", UP, True), ("down", DOWN, False)):
            for st in ("n", "p"):
                m.png(f"{img}/menu_timezone/{name}_{st}.png",
                      arrow_svg(p, rect[2], rect[3], pointing_up, st == "p"))
        inner = (f'    <image name="title" x="0" y="0" w="{W}" h="{look.TITLE_H}" '
                 f'image="{root}/title.png"/>\n')
        bx, by, bw, bh = look.BACK
        common = f"share/{img}/common"
        inner += (f'    <button{gen.attrs(name="back", x=bx, y=by, w=bw, h=bh)}'
                  f'{gen.attrs(**gen.image_attrs(f"{common}/btn_setting_back_n.png", f"{common}/btn_setting_back_p.png"))}/>\n')
        for name, txt, (x, y, w, h), size in FIELDS:
            n, s = f"{root}/{name}_n.png", f"{root}/{name}_s.png"
            inner += (f'    <widget{gen.attrs(name=name, x=x, y=y, w=w, h=h)}'
                      f'{gen.attrs(image=n, selimage=s)}>\n')
            top = 24 if name in CAPTIONS else 0
            inner += (f'      <label{gen.attrs(name=name + "_label", x=8, y=top, w=w - 16)}'
                      f'{gen.attrs(h=h - top - 6, text=txt, size=size, color=p["title"])}'
                      f'{gen.attrs(selcolor=p["title"], align="center")}/>\n')
            inner += "    </widget>\n"
        for name, (x, y, w, h) in (("up", UP), ("down", DOWN)):
            inner += (f'    <button{gen.attrs(name=name, x=x, y=y, w=w, h=h)}'
                      f'{gen.attrs(**gen.image_attrs(f"{root}/{name}_n.png", f"{root}/{name}_p.png"))}'
                      '/>\n')
        # The page marks a touched button selected: its selected look is the pressed one.
        inner = inner.replace(f'selimage="{common}/btn_setting_back_n.png"',
                              f'selimage="{common}/btn_setting_back_p.png"')
        inner = inner.replace(f'selimage="{root}/up_n.png"', f'selimage="{root}/up_p.png"')
        inner = inner.replace(f'selimage="{root}/down_n.png"', f'selimage="{root}/down_p.png"')
        m.write(f"{script}/menu_timezone.xml", gen.dialog(
            f'<childwindow name="menu_timezone" x="0" y="0" w="{W}" h="{H}" '
            f'bgcolor="{p["panel"]}" shown="false">', inner))
