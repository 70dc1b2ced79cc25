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


def make(m):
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
