"""The settings hub (menu_main.xml: seven tiles) and what every settings screen shares: the
titles, the back and save buttons, the spacers (settings_look.common_images)."""
import math

import gen
import settings_look as look

TILE_W, TILE_H = 180, 170
# Widget, image name, label, icon; the first row holds four tiles, the second three.
TILES = [
    ("live", "camera", "Live view", "live"),
    ("front", "front", "Front camera", "front"),
    ("rear", "rear", "Rear camera", "rear"),
    ("memory", "memory", "Memory card", "sdcard"),
    ("system", "system", "System", "gear"),
    ("playback", "playback", "Recordings", "play"),
    ("info", "information", "Information", "info"),
]


def tile_rect(i):
    if i < 4:
        return (16 + 196 * i, 112, TILE_W, TILE_H)
    return (114 + 196 * (i - 4), 296, TILE_W, TILE_H)


def hub_icon(name, c, p):
    s = f'fill="none" stroke="{c}" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"'
    f = f'fill="{c}"'
    if name == "gear":
        teeth = "".join(
            f'<path {s} d="M{32 + 19 * math.cos(a):.1f} {32 + 19 * math.sin(a):.1f}'
            f'L{32 + 27 * math.cos(a):.1f} {32 + 27 * math.sin(a):.1f}"/>'
            for a in (math.pi * k / 4 for k in range(8)))
        return f'<circle {s} cx="32" cy="32" r="19"/><circle {s} cx="32" cy="32" r="8"/>' + teeth
    if name == "play":
        return f'<rect {s} x="6" y="12" width="52" height="40" rx="6"/><path {f} d="M26 22L44 32L26 42Z"/>'
    if name == "info":
        return (f'<circle {s} cx="32" cy="32" r="26"/><path {s} d="M32 29V46"/>'
                f'<circle {f} cx="32" cy="19" r="3.5"/>')
    if name == "rear":
        return (f'<path {s} d="M8 42V30L17 16H47L56 30V42Z"/><path {s} d="M8 30H56"/>'
                f'<path {s} d="M15 42V50M49 42V50"/><circle {f} cx="17" cy="36" r="3"/>'
                f'<circle {f} cx="47" cy="36" r="3"/>')
    if name == "front":
        return gen.icon("camera", c, p)
    if name == "live":
        return f'<circle {s} cx="32" cy="32" r="24"/><circle fill="#E53935" cx="32" cy="32" r="12"/>'
    return gen.icon(name, c, p)


def tile_svg(p, ico, label, pressed):
    w, h = TILE_W, TILE_H
    fill = p["pressed"] if pressed else p["button"]
    edge = p["pressed"] if pressed else p["button_edge"]
    fg = p["pressed_text"] if pressed else p["button_text"]
    body = (f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="18" fill="{fill}" '
            f'stroke="{edge}" stroke-width="3"/>')
    body += gen.at((w - 80) / 2, 22, 1.25, hub_icon(ico, fg if pressed else p["accent"], p))
    body += gen.text(w / 2, 140, label, 21, fg, "bold", "middle")
    return gen.svg(w, h, body)


def make(m):
    for theme, (script, img) in gen.THEME_DIRS.items():
        p = gen.PALETTES[theme]
        look.common_images(m, theme)
        inner = (f'    <image name="title" x="0" y="0" w="{look.W}" h="{look.TITLE_H}" '
                 f'image="share/{img}/common/img_setting_title_settings.png"/>\n')
        for i, (widget, file, label, ico) in enumerate(TILES):
            for suffix, pressed in (("normal", False), ("press", True)):
                m.png(f"{img}/menu_main/btn_setting_{file}_{suffix}.png",
                      tile_svg(p, ico, label, pressed))
            x, y, w, h = tile_rect(i)
            base = f"share/{img}/menu_main/btn_setting_{file}"
            inner += (f'    <button{gen.attrs(name=widget, x=x, y=y, w=w, h=h)}'
                      f'{gen.attrs(**gen.image_attrs(base + "_normal.png", base + "_press.png"))}/>\n')
        m.write(f"{script}/menu_main.xml", gen.dialog(
            f'<childwindow{gen.attrs(name="menu_main", x=0, y=0, w=800, h=480)} '
            f'bgcolor="{p["panel"]}" shown="false">', inner))
