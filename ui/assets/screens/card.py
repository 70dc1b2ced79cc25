"""The SD-card settings screen (menu_mmc.xml: the card's split between the normal, parking and
event recordings, and the reformat button) and the information screen (menu_info.xml: the
set-up's facts, the front LED's picture and the factory reset)."""
import settings_look as look
import gen

# Normal, parking and event percentages by split index (user and keep take 5 % each).
# The split button spans both columns of the first row: its text is long.
WIDE = (look.CELLS[0][0], look.CELLS[0][1], look.CELLS[1][0] + look.CELL_W - look.CELLS[0][0],
        look.CELL_H)
SPLITS = [(20, 50, 20), (20, 60, 10), (30, 40, 20), (40, 40, 10), (50, 20, 20), (50, 30, 10)]


def make(m):
    for theme in gen.THEME_DIRS:
        look.value_button(m, theme, "menu_mmc/btn_setting_memory_alloc",
                          "Space for normal / parking / event",
                          [f"{n} / {p} / {e} %" for n, p, e in SPLITS], w=WIDE[2])
        look.push_button(m, theme, "menu_mmc/btn_setting_microsd_format", "Format card")
        look.dialog(m, theme, "menu_mmc.xml", "memory", [
            ("mmc_ratio", WIDE, "menu_mmc/btn_setting_memory_alloc_00"),
            ("mmc_format", 2, "menu_mmc/btn_setting_microsd_format"),
        ])
        info_dialog(m, theme)


# The information page: rows of a name and its values on a panel, the LED picture, factory reset.
INFO_ROWS = [  # name, then (widget, x, width) of its values, then static words after them
    ("Front camera", [("f_cam_res", 300, 150), ("f_cam_frame", 460, 60)], [("fps", 525)]),
    ("Rear camera", [("r_cam_res", 300, 150), ("r_cam_frame", 460, 60)], [("fps", 525)]),
    ("Normal/event/parking %", [("m_drv_nor", 300, 60), ("m_drv_evt", 380, 60),
                                    ("m_prk_mot", 460, 60)], []),
    ("Speaker", [("speaker", 300, 220)], []),
    ("Software", [("version", 300, 220)], []),
]
PANEL = (16, 100, 590, 270)
LED = (622, 100, 162, 270)
FACTORY = (16, 384, look.CELL_W, look.CELL_H)


def led_svg(p, state):
    """The front LED as it is set: 0 and 1 lit (1 blinking), 2 off."""
    w, h = LED[2], LED[3]
    lit = state != 2
    colour = p["accent"] if lit else p["edge"]
    body = (f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="14" fill="{p["button"]}" '
            f'stroke="{p["edge"]}" stroke-width="2"/>'
            f'<circle cx="{w / 2}" cy="105" r="34" fill="{colour}" opacity="{1 if lit else 0.4}"/>')
    if state == 1:
        body += "".join(f'<path d="M{w / 2 + dx} {105 + dy}L{w / 2 + 1.5 * dx} {105 + 1.5 * dy}" '
                        f'stroke="{colour}" stroke-width="5" stroke-linecap="round"/>'
                        for dx, dy in ((0, -46), (0, 46), (-46, 0), (46, 0)))
    body += gen.text(w / 2, 205, "Front LED", 20, p["text"], "bold", "middle")
    body += gen.text(w / 2, 235, ["on", "blinking", "off"][state], 20, p["text"], "normal",
                     "middle")
    return gen.svg(w, h, body)


def info_dialog(m, theme):
    script, img = look.dirs(theme)
    p = gen.PALETTES[theme]
    root = f"share/{img}/"
    x0, y0, pw, ph = PANEL
    m.png(f"{img}/menu_info/set_inf.png", gen.svg(pw, ph, (
        f'<rect x="2" y="2" width="{pw - 4}" height="{ph - 4}" rx="14" fill="{p["button"]}" '
        f'stroke="{p["edge"]}" stroke-width="2"/>')))
    for i in range(3):
        m.png(f"{img}/menu_info/img_setting_informationbg_{i:02d}.png", led_svg(p, i))
    look.push_button(m, theme, "menu_info/btn_setting_factory_reset", "Factory reset")

    def label(name, x, y, w, txt, colour, size=22):
        return (f'    <label{gen.attrs(name=name, x=x, y=y, w=w, h=40, text=txt, size=size)}'
                f'{gen.attrs(color=colour, selcolor=colour, align="left")}/>\n')

    inner = (f'    <image name="title" x="0" y="0" w="{look.W}" h="{look.TITLE_H}" '
             f'image="{root}common/img_setting_title_information.png"/>\n'
             f'    <button{gen.attrs(name="back", x=look.BACK[0], y=look.BACK[1], w=look.BACK[2], h=look.BACK[3])}'
             f'{gen.attrs(**gen.image_attrs(root + "common/btn_setting_back_n.png", root + "common/btn_setting_back_p.png"))}/>\n'
             f'    <image{gen.attrs(name="panel", x=x0, y=y0, w=pw, h=ph)} '
             f'image="{root}menu_info/set_inf.png"/>\n')
    for r, (words, values, after) in enumerate(INFO_ROWS):
        y = y0 + 20 + 48 * r
        inner += label(f"info_name_{r}", x0 + 20, y, 270, words, p["text"])
        for name, x, w in values:
            inner += label(name, x0 + x, y, w, "-", p["title"])  # filled on opening
        for k, (txt, x) in enumerate(after):
            inner += label(f"info_unit_{r}_{k}", x0 + x, y, 60, txt, p["text"])
    lx, ly, lw, lh = LED
    inner += (f'    <image{gen.attrs(name="led", x=lx, y=ly, w=lw, h=lh)} '
              f'image="{root}menu_info/img_setting_informationbg_00.png"/>\n')
    fx, fy, fw, fh = FACTORY
    base = root + "menu_info/btn_setting_factory_reset"
    inner += (f'    <button{gen.attrs(name="factory", x=fx, y=fy, w=fw, h=fh)}'
              f'{gen.attrs(**gen.image_attrs(base + "_n.png", base + "_p.png"))}/>\n')
    m.write(f"{script}/menu_info.xml", gen.dialog(
        f'<childwindow{gen.attrs(name="menu_info", x=0, y=0, w=look.W, h=look.H)} '
        f'bgcolor="{p["panel"]}" shown="false">', inner))
