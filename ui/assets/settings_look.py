"""The look of the settings screens, shared by every screen group's asset file (`import
settings_look as look`): one layout (title bar with back and save, value buttons in a grid of
two columns and four rows), one value-button picture with the setting's name and its value,
one push-button picture, and the dialog writer that places them.

    look.value_button(m, theme, "menu_sensitive/btn_setting_motion", "Motion", ["Off", "1", ...])
    look.push_button(m, theme, "menu_system/btn_setting_display", "Display", ("_normal", "_press"))
    look.dialog(m, theme, "menu_sensitive.xml", "sensitivity", [
        ("motion", 0, "menu_sensitive/btn_setting_motion_00"),        # cell 0, "_n"/"_p" added
        ("touch", 5, "menu_display/btn_setting_touch", ("_normal", "_press")),
    ])

Paths are relative to the theme's image folder ("share/images/" or "share/silver_images/") and
spelled exactly as the screens release them. The title pictures
("common/img_setting_title_<name>.png") and the back and save buttons
("common/btn_setting_back_n.png", ...) are made once by screens/menu.py. The dialog names the
title's image widget "title", which the frame releases with the buttons.
"""
import gen

W, H = 800, 480
TITLE_H = 88
BACK = (12, 12, 136, 64)
SAVE = (652, 12, 136, 64)
CELL_W, CELL_H = 376, 80
CELLS = [(16 + 392 * c, 104 + 92 * r, CELL_W, CELL_H) for r in range(4) for c in range(2)]

# The settings titles: name (the file's suffix) and the words shown.
TITLES = {
    "front": "Front camera",
    "rear": "Rear camera",
    "bright_front": "Picture",
    "memory": "Memory card",
    "information": "Information",
    "system": "System",
    "display": "Display",
    "lowvolt": "Protection",
    "sensitivity": "Sensitivity",
    "ldws": "Lane warning",
    "settings": "Settings",
}


def dirs(theme):
    return gen.THEME_DIRS[theme]


def _frame(p, w, h, pressed):
    fill = p["pressed"] if pressed else p["button"]
    edge = p["pressed"] if pressed else p["button_edge"]
    return (f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="14" fill="{fill}" '
            f'stroke="{edge}" stroke-width="3"/>')


def _chevron(x, y, colour):
    return (f'<path d="M{x} {y - 10}L{x + 10} {y}L{x} {y + 10}" fill="none" stroke="{colour}" '
            'stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>')


def _fits(words, size, em, room, what):
    # Rough widths of DejaVu Sans: the tables are shortened rather than the text cut.
    if len(words) * size * em > room:
        raise SystemExit(f"settings_look: {what} \"{words}\" is too wide for its button")


def value_svg(p, label, value, pressed, w=CELL_W, h=CELL_H):
    """The setting's name on the first line, its value below in the accent colour."""
    fg = p["pressed_text"] if pressed else p["text"]
    val = p["pressed_text"] if pressed else p["accent"]
    _fits(label, 20, 0.55, w - 70, "label")
    _fits(value, 28, 0.62, w - 70, "value")
    body = _frame(p, w, h, pressed)
    body += gen.text(22, 30, label, 20, fg)
    body += gen.text(22, 64, value, 28, val, "bold")
    body += _chevron(w - 30, h / 2, val)
    return gen.svg(w, h, body)


def push_svg(p, label, pressed, w=CELL_W, h=CELL_H, arrow=True):
    fg = p["pressed_text"] if pressed else p["button_text"]
    _fits(label, 24, 0.6, w - (70 if arrow else 44), "label")
    body = _frame(p, w, h, pressed)
    body += gen.text(22, h / 2 + 9, label, 24, fg, "bold")
    if arrow:
        body += _chevron(w - 28, h / 2, p["pressed_text"] if pressed else p["accent"])
    return gen.svg(w, h, body)


def value_button(m, theme, base, label, values, w=CELL_W, h=CELL_H):
    """<base>_00_n.png, <base>_00_p.png, ... one pair per value, in index order."""
    img = dirs(theme)[1]
    p = gen.PALETTES[theme]
    for i, v in enumerate(values):
        for st in ("n", "p"):
            m.png(f"{img}/{base}_{i:02d}_{st}.png", value_svg(p, label, v, st == "p", w, h))


def push_button(m, theme, base, label, suffixes=("_n", "_p"), w=CELL_W, h=CELL_H, arrow=True):
    img = dirs(theme)[1]
    p = gen.PALETTES[theme]
    for suffix, pressed in zip(suffixes, (False, True)):
        m.png(f"{img}/{base}{suffix}.png", push_svg(p, label, pressed, w, h, arrow))


def title_svg(p, words):
    body = (f'<rect width="{W}" height="{TITLE_H}" fill="{p["panel"]}"/>'
            f'<rect y="{TITLE_H - 4}" width="{W}" height="4" fill="{p["accent"]}"/>'
            + gen.text(W / 2, TITLE_H / 2 + 11, words, 32, p["title"], "bold", "middle"))
    return gen.svg(W, TITLE_H, body)


def common_images(m, theme):
    """The titles and the back and save buttons of every settings screen."""
    img = dirs(theme)[1]
    p = gen.PALETTES[theme]
    for name, words in TITLES.items():
        m.png(f"{img}/common/img_setting_title_{name}.png", title_svg(p, words))
    bw, bh = BACK[2], BACK[3]
    for st in ("n", "p"):
        pr = st == "p"
        fg = p["pressed_text"] if pr else p["button_text"]
        back = (_frame(p, bw, bh, pr) +
                f'<path d="M32 {bh / 2 - 12}L20 {bh / 2}L32 {bh / 2 + 12}" fill="none" '
                f'stroke="{fg}" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>'
                + gen.text(82, bh / 2 + 10, "Back", 28, fg, "bold", "middle"))
        m.png(f"{img}/common/btn_setting_back_{st}.png", gen.svg(bw, bh, back))
        save = (_frame(p, bw, bh, pr) +
                gen.at(10, bh / 2 - 18, 0.56, gen.icon("yes", fg if pr else p["yes"], p))
                + gen.text(88, bh / 2 + 10, "Save", 28, fg, "bold", "middle"))
        m.png(f"{img}/common/btn_setting_save_{st}.png", gen.svg(bw, bh, save))
    for i in (1, 2):
        m.png(f"{img}/common/img_setting_empty_space_{i:02d}.png",
              gen.svg(CELL_W, CELL_H, f'<rect x="2" y="2" width="{CELL_W - 4}" '
                      f'height="{CELL_H - 4}" rx="14" fill="{p["panel"]}" stroke="{p["edge"]}" '
                      'stroke-width="2" stroke-dasharray="6 6" opacity="0.5"/>'))


def _button(name, rect, n, pr):
    x, y, w, h = rect
    return (f'    <button{gen.attrs(name=name, x=x, y=y, w=w, h=h)}'
            f'{gen.attrs(**gen.image_attrs(n, pr))}/>\n')


def dialog(m, theme, file, title, widgets, back=True, save=True, window=None, extra=""):
    """A settings screen: the title bar, back and save, then `widgets`, each (name, cell index
    or (x, y, w, h), image base[, (normal suffix, pressed suffix)]); a base without suffixes is
    a value button's index picture, "_n"/"_p" are added. `extra`: more widget elements (labels,
    pictures), written last."""
    script, img = dirs(theme)
    p = gen.PALETTES[theme]
    root = f"share/{img}/"
    inner = (f'    <image name="title" x="0" y="0" w="{W}" h="{TITLE_H}" '
             f'image="{root}common/img_setting_title_{title}.png"/>\n')
    if back:
        inner += _button("back", BACK, f"{root}common/btn_setting_back_n.png",
                         f"{root}common/btn_setting_back_p.png")
    if save:
        inner += _button("save", SAVE, f"{root}common/btn_setting_save_n.png",
                         f"{root}common/btn_setting_save_p.png")
    for wdg in widgets:
        name, where, base = wdg[:3]
        n, pr = wdg[3] if len(wdg) > 3 else ("_n", "_p")
        rect = CELLS[where] if isinstance(where, int) else where
        inner += _button(name, rect, f"{root}{base}{n}.png", f"{root}{base}{pr}.png")
    inner += extra
    name = window or file[:-4]
    m.write(f"{script}/{file}", gen.dialog(
        f'<childwindow{gen.attrs(name=name, x=0, y=0, w=W, h=H)} bgcolor="{p["panel"]}" '
        'shown="false">', inner))
