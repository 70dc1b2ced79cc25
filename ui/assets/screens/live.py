# The live screen: live.xml over the camera picture (see-through by the colour key, opaque only
# in the clock view), its four buttons in their states, the recording icon, the GPS badge and
# the boot logo.
import gen

W, H = 800, 480
# The buttons sit low on the left and right edges, clear of the road in the middle.
REC = (24, 376, 176, 80)
MIC = (216, 376, 96, 80)
CVBS = (328, 376, 96, 80)
MENU = (600, 376, 176, 80)
RED = "#E53935"


def mic_icon(c, muted, no):
    s = f'fill="none" stroke="{c}" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"'
    body = (f'<rect {s} x="22" y="6" width="20" height="32" rx="10"/>'
            f'<path {s} d="M12 30A20 20 0 0 0 52 30M32 50V58M22 58H42"/>')
    if muted:
        body += (f'<path fill="none" stroke="{no}" stroke-width="6" stroke-linecap="round" '
                 f'd="M10 8L54 56"/>')
    return body


def menu_icon(c):
    s = f'fill="none" stroke="{c}" stroke-width="6" stroke-linecap="round"'
    return f'<path {s} d="M10 16H54M10 32H54M10 48H54"/>'


def rec_button(p, pressed, requested):
    # 0: ready (a red dot, "EVENT"); 1: the event is being recorded (amber, "SAVING").
    w, h = REC[2], REC[3]
    fill = p["pressed"] if pressed or requested else p["button"]
    fg = p["pressed_text"] if pressed or requested else p["button_text"]
    edge = p["pressed"] if pressed or requested else p["button_edge"]
    dot = fg if pressed else RED
    body = (f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="14" fill="{fill}" '
            f'stroke="{edge}" stroke-width="3"/>'
            f'<circle cx="40" cy="{h / 2}" r="18" fill="none" stroke="{fg}" stroke-width="4"/>'
            f'<circle cx="40" cy="{h / 2}" r="11" fill="{dot}"/>')
    body += gen.text(120, h / 2 + 9, "SAVING" if requested else "EVENT", 24, fg, "bold", "middle")
    return gen.svg(w, h, body)


def icon_button(p, w, h, pressed, body_of):
    fill = p["pressed"] if pressed else p["button"]
    fg = p["pressed_text"] if pressed else p["button_text"]
    edge = p["pressed"] if pressed else p["button_edge"]
    return gen.svg(w, h, f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="14" '
                         f'fill="{fill}" stroke="{edge}" stroke-width="3"/>'
                   + gen.at((w - 48) / 2, (h - 48) / 2, 0.75, body_of(fg)))


def menu_button(p, pressed):
    w, h = MENU[2], MENU[3]
    fill = p["pressed"] if pressed else p["button"]
    fg = p["pressed_text"] if pressed else p["button_text"]
    edge = p["pressed"] if pressed else p["button_edge"]
    return gen.svg(w, h, f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="14" '
                         f'fill="{fill}" stroke="{edge}" stroke-width="3"/>'
                   + gen.at(20, (h - 40) / 2, 0.625, menu_icon(fg))
                   + gen.text(112, h / 2 + 10, "MENU", 26, fg, "bold", "middle"))


def rec_icon(on):
    # The blinking recording mark: red "REC", or "EVENT" while an event is recorded.
    word, w = ("EVENT", 132) if on else ("REC", 104)
    return gen.svg(132, 44, f'<rect x="1" y="1" width="{w - 2}" height="42" rx="21" '
                            f'fill="#000000" fill-opacity="0.55"/>'
                   f'<circle cx="22" cy="22" r="10" fill="{RED}"/>'
                   + gen.text(40, 31, word, 24, "#FFFFFF", "bold"))


def speed_badge(p):
    # Behind the speed: a dark pill with the unit; the number is the label over it.
    return gen.svg(200, 64, f'<rect x="1" y="1" width="198" height="62" rx="16" fill="#000000" '
                            f'fill-opacity="0.6" stroke="{p["accent"]}" stroke-width="2"/>'
                   + gen.text(186, 42, "km/h", 20, "#FFFFFF", "normal", "end"))


def gps_mark(colour):
    s = f'fill="none" stroke="{colour}" stroke-width="5" stroke-linecap="round"'
    return gen.svg(48, 48, gen.at(0, 0, 0.75,
                                  f'<path {s} d="M32 58C18 40 12 32 12 24A20 20 0 0 1 52 24C52 32 '
                                  f'46 40 32 58Z"/><circle {s} cx="32" cy="24" r="7"/>'))


def logo():
    # The boot logo and the opaque background of the live window (both themes).
    d = gen.PALETTES["default"]
    body = (f'<defs><radialGradient id="g" cx="50%" cy="42%" r="70%">'
            f'<stop offset="0" stop-color="#1E2630"/><stop offset="1" stop-color="#07090C"/>'
            f'</radialGradient></defs><rect width="{W}" height="{H}" fill="url(#g)"/>'
            f'<circle cx="400" cy="170" r="62" fill="none" stroke="{d["accent"]}" stroke-width="8"/>'
            f'<circle cx="400" cy="170" r="34" fill="none" stroke="#FFFFFF" stroke-width="6"/>'
            f'<circle cx="400" cy="170" r="12" fill="{RED}"/>'
            + gen.text(400, 306, "ZENTROVA", 52, "#FFFFFF", "bold", "middle")
            + gen.text(400, 350, "Front and rear camera recorder", 24, d["text"], "normal", "middle"))
    return gen.svg(W, H, body)


def live_dialog(theme, img):
    p = gen.PALETTES[theme]
    # Where the clock view is opaque: the night panel in both themes (a bright panel would
    # dazzle at night; the clock itself is what the driver looks for).
    opaque = "#0B0E12"

    def button(name, rect, base, visible=True):
        x, y, w, h = rect
        look = gen.image_attrs(f"share/{img}/live/{base}_n.png", f"share/{img}/live/{base}_p.png")
        return (f'    <button{gen.attrs(name=name, x=x, y=y, w=w, h=h)}{gen.attrs(**look)}'
                f'{gen.attrs(visible=None if visible else "false")}/>\n')

    def label(name, x, y, w, h, size, colour, align, txt):
        return (f'    <label{gen.attrs(name=name, x=x, y=y, w=w, h=h, text=txt, size=size)}'
                f'{gen.attrs(color=colour, selcolor=colour, align=align, visible="false")}/>\n')

    # The boot logo (share/images/player/logo.png in both themes) is set by the screen itself.
    inner = (f'    <image name="live_window_bg" x="0" y="0" w="{W}" h="{H}" '
             f'bgcolor="{gen.COLOUR_KEY}" selbgcolor="{opaque}"/>\n')
    # The clock view: time, AM/PM and date, centred.
    inner += label("live_time", 160, 120, 420, 150, 132, "#FFFFFF", "right", "10:42")
    inner += label("ampm", 596, 140, 120, 60, 44, "#FFB000", "left", "AM")
    inner += label("live_date", 150, 286, 500, 56, 38, "#D9E0E8", "center", "2026/12/27 SUN")
    # Below the recorder's own stamp line at the top of the picture.
    # Shown by the screen's blink once it records: never a "REC" before the recording runs.
    inner += (f'    <image name="rec_icon" x="24" y="40" w="132" h="44" '
              f'image="share/{img}/live/rec.png" visible="false"/>\n')
    inner += (f'    <image name="live_gps_top" x="576" y="36" w="200" h="64" '
              f'image="share/{img}/live/speed_badge.png" visible="false"/>\n')
    inner += label("gps_speed", 586, 36, 120, 64, 44, "#FFFFFF", "right", "0")
    inner += (f'    <image name="tavrel_icon" x="516" y="44" w="48" h="48" '
              f'image="share/{img}/live/gps_off.png" selimage="share/{img}/live/gps_on.png" '
              f'visible="false"/>\n')
    inner += button("rec", REC, "btn_bbx_ready_rec_00")
    inner += button("mic", MIC, "btn_bbx_mic_00")
    inner += button("cvbs", CVBS, "btn_bbx_cvbs", visible=False)
    inner += button("menu", MENU, "btn_bbx_menu")
    top = (f'<childwindow name="live_window" x="0" y="0" w="{W}" h="{H}" '
           f'bgcolor="{gen.COLOUR_KEY}" shown="false">')
    return gen.dialog(top, inner)


def make(m):
    m.png("images/player/logo.png", logo())
    for theme, (script, img) in gen.THEME_DIRS.items():
        # The screen sets the plain folder's in both themes; the silver copy is the dialog's.
        for on in (False, True):
            m.png(f"{img}/live/{'rec_on' if on else 'rec'}.png", rec_icon(on))
        p = gen.PALETTES[theme]
        m.write(f"{script}/live.xml", live_dialog(theme, img))
        for st, pressed in (("n", False), ("p", True)):
            for i in (0, 1):
                m.png(f"{img}/live/btn_bbx_ready_rec_{i:02d}_{st}.png",
                      rec_button(p, pressed, i == 1))
                m.png(f"{img}/live/btn_bbx_mic_{i:02d}_{st}.png",
                      icon_button(p, MIC[2], MIC[3], pressed,
                                  lambda fg, i=i: mic_icon(fg, i == 1, p["no"])))
            m.png(f"{img}/live/btn_bbx_cvbs_{st}.png",
                  icon_button(p, CVBS[2], CVBS[3], pressed, lambda fg: gen.icon("tv", fg, p)))
            m.png(f"{img}/live/btn_bbx_menu_{st}.png", menu_button(p, pressed))
        m.png(f"{img}/live/speed_badge.png", speed_badge(p))
        m.png(f"{img}/live/gps_off.png", gps_mark("#8A949F"))
        m.png(f"{img}/live/gps_on.png", gps_mark(p["yes"]))
