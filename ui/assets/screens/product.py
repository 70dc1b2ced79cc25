"""The factory test screen: share/script/product/main_menu.xml and share/images/product/.

One dialog, no silver variant: the factory test always runs in the "Korea" theme with
language 1. It is a light panel, since the screen colours the camera row's text pure blue or
red. The result rows start hidden; the screen shows each one when its check has a result.
"""
import gen

W, H = 800, 480
P = gen.PALETTES["silver"]
ROW_X, ROW_W, ROW_H, ROW_GAP, ROW_TOP = 24, 520, 58, 8, 88
BTN_X, BTN_W, BTN_H = 568, 208, 168
AUDIO_Y, EXIT_Y = 88, 288

# Row widget, its caption (fixed text) and its value label (set by the screen, or fixed).
ROWS = [
    ("cam", "카메라", "cam_label", "PRODUCT_FCAM_BLACK0"),
    ("version", "버전", "version_label", "V1. 56"),
    ("gsensor", "G-센서", None, "정상"),
    ("volt", "ACC", "volt_label", "LOW"),
    ("temp", "온도", "temp_label", "T:0.0"),
    ("time", "GPS 시각", "time_label", "00000000-000000"),
]

SPEAKER = ('<path fill="{c}" d="M10 24H22L36 12V52L22 40H10Z"/>'
           '<path fill="none" stroke="{c}" stroke-width="5" stroke-linecap="round" '
           'd="M44 22A14 14 0 0 1 44 42M50 14A24 24 0 0 1 50 50"/>')


def background():
    body = (f'<rect width="{W}" height="{H}" fill="{P["panel"]}"/>'
            f'<rect width="{W}" height="6" fill="{P["accent"]}"/>'
            + gen.text(ROW_X, 56, "공장 검사", 30, P["title"], "bold")
            + gen.text(W - 24, 56, "Factory test", 20, P["text"], "normal", "end"))
    for i in range(len(ROWS)):
        y = ROW_TOP + i * (ROW_H + ROW_GAP)
        # The empty slot a row appears in, so the screen looks the same before and after.
        body += (f'<rect x="{ROW_X}" y="{y}" width="{ROW_W}" height="{ROW_H}" rx="10" '
                 f'fill="none" stroke="{P["button"]}" stroke-width="2" stroke-dasharray="6 6"/>')
    return gen.svg(W, H, body)


def row_svg():
    return gen.svg(ROW_W, ROW_H, f'<rect x="1" y="1" width="{ROW_W - 2}" height="{ROW_H - 2}" '
                   f'rx="10" fill="#FFFFFF" stroke="{P["button_edge"]}" stroke-width="2"/>'
                   f'<rect x="1" y="1" width="8" height="{ROW_H - 2}" rx="4" '
                   f'fill="{P["accent"]}"/>')


def audio_svg(pressed):
    # Its word is a label over the picture in the body text colour, so the pressed look is a
    # light tint of the accent with a heavy accent edge rather than a full accent fill.
    fill = "#BFD6F2" if pressed else P["button"]
    fg = P["accent"]
    return gen.svg(BTN_W, BTN_H,
                   f'<rect x="2" y="2" width="{BTN_W - 4}" height="{BTN_H - 4}" rx="16" '
                   f'fill="{fill}" stroke="{P["pressed"] if pressed else P["button_edge"]}" '
                   f'stroke-width="{6 if pressed else 3}"/>'
                   + gen.at((BTN_W - 80) / 2, 22, 1.25, SPEAKER.format(c=fg)))


def exit_svg(pressed):
    fill = P["no"] if pressed else P["button"]
    fg = "#FFFFFF" if pressed else P["no"]
    return gen.svg(BTN_W, BTN_H,
                   f'<rect x="2" y="2" width="{BTN_W - 4}" height="{BTN_H - 4}" rx="16" '
                   f'fill="{fill}" stroke="{P["no"] if pressed else P["button_edge"]}" '
                   f'stroke-width="3"/>' + gen.at((BTN_W - 80) / 2, 22, 1.25,
                                                  gen.icon("power", fg, P))
                   + gen.text(BTN_W / 2, BTN_H - 28, "전원 끄기", 26,
                              "#FFFFFF" if pressed else P["button_text"], "bold", "middle"))


def label(name, x, y, w, h, size, colour, txt, align="left"):
    return (f'      <label{gen.attrs(name=name, x=x, y=y, w=w, h=h, text=txt, size=size)}'
            f'{gen.attrs(color=colour, selcolor=colour, align=align)}/>\n')


def make(m):
    img = "share/images/product"
    m.png("images/product/bg.png", background())
    m.png("images/product/row.png", row_svg())
    for st in ("n", "p"):
        m.png(f"images/product/btn_audio_{st}.png", audio_svg(st == "p"))
        m.png(f"images/product/btn_exit_{st}.png", exit_svg(st == "p"))
    inner = ""
    for i, (row, caption, value, txt) in enumerate(ROWS):
        y = ROW_TOP + i * (ROW_H + ROW_GAP)
        inner += (f'    <widget{gen.attrs(name=row, x=ROW_X, y=y, w=ROW_W, h=ROW_H)} '
                  f'image="{img}/row.png" visible="false">\n')
        inner += label(None, 24, 0, 150, ROW_H, 24, P["text"], caption)
        colour = P["yes"] if value is None else P["title"]
        inner += label(value or None, 174, 0, ROW_W - 190, ROW_H, 28, colour, txt)
        inner += "    </widget>\n"
    inner += (f'    <button{gen.attrs(name="audio", x=BTN_X, y=AUDIO_Y, w=BTN_W, h=BTN_H)}'
              f'{gen.attrs(**gen.image_attrs(f"{img}/btn_audio_n.png", f"{img}/btn_audio_p.png"))}'
              '>\n')
    inner += label("audio_label", 8, BTN_H - 58, BTN_W - 16, 44, 24, P["button_text"],
                   "PRODUCT_AUDIO", "center")
    inner += "    </button>\n"
    inner += (f'    <button{gen.attrs(name="exit", x=BTN_X, y=EXIT_Y, w=BTN_W, h=BTN_H)}'
              f'{gen.attrs(**gen.image_attrs(f"{img}/btn_exit_n.png", f"{img}/btn_exit_p.png"))}'
              '/>\n')
    m.write("script/product/main_menu.xml", gen.dialog(
        f'<childwindow name="product" x="0" y="0" w="{W}" h="{H}" bgimage="{img}/bg.png" '
        'shown="false">', inner))
