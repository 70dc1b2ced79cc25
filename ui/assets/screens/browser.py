"""The recordings browser and the player: browser.xml, player_top.xml, player_body.xml,
player_bottom.xml, player_progressbar.xml, player_ball.xml and their pictures in
share/images/browser/, share/images/player/ (and the silver_ folders).

Geometry the screens rely on: the browser's tabs lie in y <= 74, its list from 75 to 397, its
bottom row from 398 down (its own hit tests use these bands); the player's progress track is
710 px wide from x = 42 and its ball's top-left corner sits at y = 357."""
import gen
from gen import attrs, at, dialog, icon, image_attrs, svg, text

TABS = [("play_list_a", "total", "All", None), ("play_list_n", "n", "Normal", None),
        ("play_list_p", "parking", "Parking", "parking"), ("play_list_e", "event", "Event", "event"),
        ("play_list_c", "cam", "Manual", "record"), ("play_list_k", "myfolder", "My folder", "folder")]
TAB_W, TAB_H = 133, 74
# Bottom row: (widget, picture, x, mark); the page label sits in the middle.
BOTTOM = [("back", "return", 12, "back"), ("top_page", "pprev", 196, "pprev"),
          ("front_page", "prev", 300, "prev"), ("next_page", "next", 508, "next"),
          ("bottom_page", "nnext", 612, "nnext")]
BOTTOM_Y, BOTTOM_W, BOTTOM_H = 404, 92, 70
ITEM_H, ITEM_GAP = 80, 1
PLAYER_BUTTONS = [("btn_back", "back", 16), ("btn_rewind", "rewind", 120),
                  ("btn_play", "pause", 224), ("btn_wind", "wind", 328), ("btn_keep", "keep", 432),
                  ("btn_toggle", "toggle", 536)]
TRACK_X, TRACK_W, TRACK_Y, TRACK_H = 42, 710, 362, 10
BALL = 16


def mark(kind, c):
    s = f'fill="none" stroke="{c}" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"'
    f = f'fill="{c}"'
    return {
        "back": f'<path {s} d="M26 14L10 30L26 46"/><path {s} d="M10 30H40A14 14 0 0 1 40 58H30"/>',
        "prev": f'<path {s} d="M38 10L18 32L38 54"/>',
        "pprev": f'<path {s} d="M30 10L10 32L30 54"/><path {s} d="M52 10L32 32L52 54"/>',
        "next": f'<path {s} d="M26 10L46 32L26 54"/>',
        "nnext": f'<path {s} d="M12 10L32 32L12 54"/><path {s} d="M34 10L54 32L34 54"/>',
        "rewind": f'<path {f} d="M10 32L32 14V50Z"/><path {f} d="M32 32L54 14V50Z"/>',
        "wind": f'<path {f} d="M54 32L32 14V50Z"/><path {f} d="M32 32L10 14V50Z"/>',
        "play": f'<path {f} d="M18 10L54 32L18 54Z"/>',
        "pause": f'<rect {f} x="16" y="12" width="11" height="40" rx="2"/>'
                 f'<rect {f} x="37" y="12" width="11" height="40" rx="2"/>',
        "keep": f'<path {s} d="M6 16H24L30 22H58V52H6Z"/><path {s} d="M24 38H40M32 30V46"/>',
        "toggle": f'<rect {s} x="6" y="12" width="30" height="22" rx="4"/>'
                  f'<rect {s} x="28" y="30" width="30" height="22" rx="4"/>',
    }[kind]


def key_button(p, w, h, pressed, kind):
    fill = p["pressed"] if pressed else p["button"]
    fg = p["pressed_text"] if pressed else p["accent"]
    return svg(w, h, f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="14" fill="{fill}" '
                     f'stroke="{p["pressed"] if pressed else p["button_edge"]}" stroke-width="3"/>'
               + at((w - 48) / 2, (h - 48) / 2, 0.75, mark(kind, fg)))


def tab_svg(p, pressed, label, ico):
    fill = p["pressed"] if pressed else p["panel"]
    fg = p["pressed_text"] if pressed else p["title"]
    body = (f'<rect x="0" y="0" width="{TAB_W}" height="{TAB_H}" fill="{fill}"/>'
            f'<rect x="{TAB_W - 2}" y="10" width="2" height="{TAB_H - 20}" fill="{p["edge"]}"/>'
            f'<rect x="0" y="{TAB_H - 3}" width="{TAB_W}" height="3" fill="{p["accent"]}"/>')
    if ico:
        body += at(TAB_W / 2 - 14, 6, 0.45, icon(ico, p["pressed_text"] if pressed else p["accent"], p))
        body += text(TAB_W / 2, 62, label, 20, fg, "bold", "middle")
    else:
        body += text(TAB_W / 2, 46, label, 24, fg, "bold", "middle")
    return svg(TAB_W, TAB_H, body)


def cam_icon(p, pressed, both):
    c = p["pressed_text"] if pressed else p["accent"]
    s = f'fill="none" stroke="{c}" stroke-width="4" stroke-linejoin="round"'
    body = (f'<rect x="0" y="0" width="120" height="60" rx="10" '
            f'fill="{p["pressed"] if pressed else p["button"]}"/>'
            f'<rect {s} x="10" y="16" width="30" height="24" rx="4"/><path {s} d="M40 24L50 18V38L40 32"/>')
    body += text(86, 37, "F+R" if both else "F", 20, c, "bold", "middle")
    return svg(120, 60, body)


def make(m):
    for theme, (script, img) in gen.THEME_DIRS.items():
        p = gen.PALETTES[theme]
        b = f"share/{img}/browser"
        # Browser pictures: the names the screen releases when it closes.
        for name, pic, label, ico in TABS:
            for st in ("n", "p"):
                m.png(f"{img}/browser/btn_thumb_{pic}_{st}.png", tab_svg(p, st == "p", label, ico))
        for name, pic, x, kind in BOTTOM:
            for st in ("n", "p"):
                m.png(f"{img}/browser/btn_thumb_{pic}_{st}.png",
                      key_button(p, BOTTOM_W, BOTTOM_H, st == "p", kind))
        for both, pic in ((False, "text_front"), (True, "text_frontrear")):
            for st in ("n", "p"):
                m.png(f"{img}/browser/{pic}_{st}.png", cam_icon(p, st == "p", both))
        rows = "".join(f'<rect x="0" y="{i * (ITEM_H + ITEM_GAP) + ITEM_H}" width="800" height="1" '
                       f'fill="{p["edge"]}"/>' for i in range(3))
        m.png(f"{img}/browser/img_thumb_centerbg.png",
              svg(800, 323, f'<rect width="800" height="323" fill="{p["panel"]}"/>' + rows))
        m.png(f"{img}/browser/btn_thumb_bottom_bar.png",
              svg(800, 82, f'<rect width="800" height="82" fill="{p["panel"]}"/>'
                           f'<rect width="800" height="2" fill="{p["edge"]}"/>'))
        # The item's row: see-through until pressed.
        m.png(f"{img}/browser/img_item_p.png",
              svg(800, ITEM_H, f'<rect width="800" height="{ITEM_H}" fill="{p["pressed"]}" '
                               f'opacity="0.35"/>'))
        inner = (f'    <image{attrs(name="centerbg", x=0, y=75, w=800, h=323)} '
                 f'image="{b}/img_thumb_centerbg.png" selimage="{b}/img_thumb_centerbg.png"/>\n'
                 f'    <image{attrs(name="bottom_bar", x=0, y=398, w=800, h=82)} '
                 f'image="{b}/btn_thumb_bottom_bar.png" selimage="{b}/btn_thumb_bottom_bar.png"/>\n')
        for i, (name, pic, label, ico) in enumerate(TABS):
            w = TAB_W if i < 5 else 800 - 5 * TAB_W
            inner += (f'    <button{attrs(name=name, x=i * TAB_W, y=0, w=w, h=TAB_H)}'
                      f'{attrs(**image_attrs(f"{b}/btn_thumb_{pic}_n.png", f"{b}/btn_thumb_{pic}_p.png"))}/>\n')
        inner += (f'    <menu{attrs(name="file_items", x=0, y=75, w=800, h=323)}>\n'
                  f'      <template{attrs(w=800, h=ITEM_H, spacing=ITEM_GAP)} '
                  f'image_p="share/{img}/browser/img_item_p.png">\n'
                  f'        <image{attrs(name="type", x=40, y=10, w=120, h=60)}/>\n'
                  f'        <label{attrs(name="prefix", x=200, y=0, w=300, h=ITEM_H, size=34)}'
                  f'{attrs(color=p["title"], selcolor=p["title"], align="left")}/>\n'
                  f'        <label{attrs(name="surfix", x=500, y=0, w=260, h=ITEM_H, size=34)}'
                  f'{attrs(color=p["accent"], selcolor=p["accent"], align="left")}/>\n'
                  f'      </template>\n    </menu>\n')
        for name, pic, x, kind in BOTTOM:
            inner += (f'    <button{attrs(name=name, x=x, y=BOTTOM_Y, w=BOTTOM_W, h=BOTTOM_H)}'
                      f'{attrs(**image_attrs(f"{b}/btn_thumb_{pic}_n.png", f"{b}/btn_thumb_{pic}_p.png"))}/>\n')
        inner += (f'    <label{attrs(name="files", x=400, y=BOTTOM_Y, w=104, h=BOTTOM_H, text="0/0", size=30)}'
                  f'{attrs(color=p["title"], selcolor=p["title"], align="center")}/>\n')
        m.write(f"{script}/browser.xml", dialog(
            f'<childwindow name="browser" x="0" y="0" w="800" h="480" bgcolor="{p["panel"]}" '
            'shown="false">', inner))

        # Player: the bottom bar has a dialog per theme; the other four only the default one.
        pl = f"share/{img}/player"
        for name, kind, x in PLAYER_BUTTONS:
            kinds = ["play", "pause"] if name == "btn_play" else [kind]
            for k in kinds:
                pic = "btn_player_" + ("play" if k == "play" else "pause" if k == "pause" else k)
                for st in ("n", "p"):
                    m.png(f"{img}/player/{pic}_{st}.png", key_button(p, 92, 70, st == "p", k))
        m.png(f"{img}/player/btn_player_bottom_bg.png",
              svg(800, 100, f'<rect width="800" height="100" fill="{p["panel"]}"/>'
                            f'<rect x="{TRACK_X - 4}" y="2" width="{TRACK_W + 8}" height="{TRACK_H + 8}" '
                            f'rx="7" fill="{p["button"]}" stroke="{p["button_edge"]}" stroke-width="2"/>'))
        inner = (f'    <image{attrs(name="bottom_bg", x=0, y=0, w=800, h=100)} '
                 f'image="{pl}/btn_player_bottom_bg.png"/>\n')
        for name, kind, x in PLAYER_BUTTONS:
            pic = "btn_player_pause" if name == "btn_play" else f"btn_player_{kind}"
            inner += (f'    <button{attrs(name=name, x=x, y=26, w=92, h=70)}'
                      f'{attrs(**image_attrs(f"{pl}/{pic}_n.png", f"{pl}/{pic}_p.png"))}/>\n')
        for name, x, colour in (("currtime", 640, p["accent"]), ("alltime", 720, p["title"])):
            inner += (f'    <label{attrs(name=name, x=x - 8, y=26, w=84, h=70, text="00:00", size=24)}'
                      f'{attrs(color=colour, selcolor=colour, align="center")}/>\n')
        m.write(f"{script}/player_bottom.xml", dialog(
            '<childwindow name="player_bottom" x="0" y="352" w="800" h="100" shown="false">', inner))

    p = gen.PALETTES["default"]
    pl = "share/images/player"
    m.png("images/player/btn_player_top.png",
          svg(800, 64, f'<rect width="800" height="64" fill="{p["panel"]}"/>'
                       f'<rect width="800" height="4" fill="{p["accent"]}"/>'))
    m.png("images/player/rec-icon.png",
          svg(48, 48, '<circle cx="24" cy="24" r="14" fill="#E53935"/>'))
    m.png("images/player/img_ball.png",
          svg(BALL, BALL, f'<circle cx="{BALL / 2}" cy="{BALL / 2}" r="{BALL / 2 - 1}" '
                          f'fill="{p["title"]}" stroke="{p["accent"]}" stroke-width="3"/>'))
    m.write("script/player_top.xml", dialog(
        '<childwindow name="player_top" x="0" y="0" w="800" h="64" shown="false">',
        f'    <image{attrs(name="top_bg", x=0, y=0, w=800, h=64)} image="{pl}/btn_player_top.png" '
        f'selimage="{pl}/btn_player_top.png"/>\n'
        f'    <image{attrs(name="rec", x=12, y=8, w=48, h=48)} image="{pl}/rec-icon.png" '
        f'selimage="{pl}/rec-icon.png"/>\n'
        f'    <label{attrs(name="filename", x=72, y=4, w=716, h=56, text="", size=26)}'
        f'{attrs(color=p["title"], selcolor=p["title"], align="left")}/>\n'))
    m.write("script/player_body.xml", dialog(
        f'<childwindow name="player_body" x="0" y="0" w="800" h="480" bgcolor="{p["shade"]}" '
        'shown="false">', ""))
    m.write("script/player_progressbar.xml", dialog(
        f'<childwindow name="player_progressbar" x="{TRACK_X}" y="{TRACK_Y - 2}" w="2" h="{TRACK_H}" '
        f'bgcolor="{p["accent"]}" shown="false" focusable="false">', ""))
    m.write("script/player_ball.xml", dialog(
        f'<childwindow name="player_ball" x="{TRACK_X}" y="357" w="{BALL}" h="{BALL}" '
        'shown="false" focusable="false">',
        f'    <image{attrs(name="ball", x=0, y=0, w=BALL, h=BALL)} image="{pl}/img_ball.png"/>\n'))
