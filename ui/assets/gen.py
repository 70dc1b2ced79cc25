#!/usr/bin/env python3
"""Makes the UI's run-time tree (share/) from the sources beside this file.

    gen.py --out DIR/share --tz common/tz/utc_offset.cpp --cjk-font FONT.ttf [--fonts DIR]

Images are SVG templates filled here and rendered with rsvg-convert, both themes from the same
templates; dialogs are written from the tables; prompts are spoken by espeak-ng and converted
by sox; clicks and beeps are made with sox. Every file made is listed in share/MANIFEST.
"""
import argparse
import concurrent.futures as futures
import glob
import importlib.util
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape, quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
COLOUR_KEY = "#565757"  # (86, 87, 87): the GUI plane is see-through here

# One palette per theme, same roles. default: dark, for night and a dim cabin; silver: light,
# for noon sun on the panel. Text on panels keeps a contrast of at least 7:1.
PALETTES = {
    "default": dict(panel="#12161B", edge="#56616E", title="#FFFFFF", text="#D9E0E8",
                    accent="#FFB000", button="#27313C", button_edge="#6A7786",
                    button_text="#FFFFFF", pressed="#FFB000", pressed_text="#101010",
                    yes="#3DD27A", no="#FF6259", shade="#000000"),
    "silver": dict(panel="#F3F5F7", edge="#7E8894", title="#0A0E13", text="#1F2831",
                   accent="#0055B3", button="#DCE1E7", button_edge="#6F7986",
                   button_text="#0A0E13", pressed="#0055B3", pressed_text="#FFFFFF",
                   yes="#15803D", no="#C42B2B", shade="#59636E"),
}
THEME_DIRS = {"default": ("script", "images"), "silver": ("silver_script", "silver_images")}
FONT = "DejaVu Sans, NanumGothic"

# Popup geometry (screen pixels): the panel is centred; buttons are the touch areas.
PANEL = dict(x=120, y=90, w=560, h=300)
MSG_PANEL = dict(x=120, y=130, w=560, h=220)  # no buttons along the bottom
LANG_PANEL = dict(x=120, y=40, w=560, h=400)
YES_BTN = (40, 196, 220, 80)
NO_BTN = (300, 196, 220, 80)
CLOSE_BTN = (480, 22, 64, 64)
LANG_BTNS = [("setting-korean", "ko", "한국어"), ("setting-english", "en", "English"),
             ("setting-japanese", "ja", "日本語")]


# ---- icons: one set, 64 x 64, strokes in the accent colour

def icon(name, c, p):
    s = f'fill="none" stroke="{c}" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"'
    f = f'fill="{c}"'
    icons = {
        "sdcard": f'<path {s} d="M18 6H40L50 16V58H18Z"/><path {s} d="M26 14V22M33 14V22M40 17V22"/>',
        "restart": f'<path {s} d="M50 32A18 18 0 1 1 44 18"/><path {f} d="M38 8L54 12L44 25Z"/>',
        "camera": f'<rect {s} x="6" y="18" width="40" height="30" rx="5"/>'
                  f'<path {s} d="M46 28L58 20V46L46 38"/><circle {f} cx="26" cy="33" r="6"/>',
        "lane": f'<path {s} d="M22 6L8 58M42 6L56 58"/><path {s} d="M32 8V16M32 26V36M32 46V56"/>',
        "stop": f'<rect {f} x="16" y="14" width="10" height="36" rx="2"/>'
                f'<rect {f} x="38" y="14" width="10" height="36" rx="2"/>',
        "record": f'<circle {s} cx="32" cy="32" r="24"/><circle fill="#E53935" cx="32" cy="32" r="14"/>',
        "folder": f'<path {s} d="M6 16H24L30 22H58V52H6Z"/><path {s} d="M24 38H40M32 30V46"/>',
        "parking": f'<rect {s} x="8" y="8" width="48" height="48" rx="8"/>'
                   f'<path {s} d="M25 46V18H35A8 8 0 0 1 35 34H25"/>',
        "event": f'<path {s} d="M32 4L40 22L58 18L46 34L58 50L38 46L32 60L26 46L6 50L18 34L6 18L24 22Z"/>',
        "power": f'<path {s} d="M20 16A22 22 0 1 0 44 16"/><path {s} d="M32 6V30"/>',
        "warning": f'<path {s} d="M32 6L60 56H4Z"/><path {s} d="M32 24V38"/><circle {f} cx="32" cy="47" r="3.5"/>',
        "gps": f'<path {s} d="M32 58C18 40 12 32 12 24A20 20 0 0 1 52 24C52 32 46 40 32 58Z"/>'
               f'<circle {s} cx="32" cy="24" r="7"/>',
        "check": f'<circle {s} cx="32" cy="32" r="26"/><path {s} d="M19 33L28 42L46 22"/>',
        "heat": f'<path {s} d="M26 38V10A6 6 0 0 1 38 10V38A12 12 0 1 1 26 38Z"/>'
                f'<circle {f} cx="32" cy="47" r="6"/><path {s} d="M44 14H52M44 24H52"/>',
        "tv": f'<rect {s} x="6" y="10" width="52" height="36" rx="4"/><path {s} d="M22 56H42M32 46V56"/>',
        "globe": f'<circle {s} cx="32" cy="32" r="26"/><ellipse {s} cx="32" cy="32" rx="11" ry="26"/>'
                 f'<path {s} d="M8 24H56M8 40H56"/>',
        "battery": f'<rect {s} x="6" y="18" width="46" height="28" rx="4"/><path {s} d="M58 27V37"/>'
                   f'<rect fill="#E53935" x="12" y="24" width="10" height="16" rx="1"/>',
        "yes": f'<path {s} d="M12 34L26 48L52 18"/>',
        "no": f'<path {s} d="M16 16L48 48M48 16L16 48"/>',
        "close": f'<path {s} d="M18 18L46 46M46 18L18 46"/>',
    }
    return icons[name]


def svg(w, h, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">{body}</svg>')


def text(x, y, s, size, colour, weight="normal", anchor="start"):
    return (f'<text x="{x}" y="{y}" font-family="{FONT}" font-size="{size}" '
            f'font-weight="{weight}" fill="{colour}" text-anchor="{anchor}">{escape(s)}</text>')


def at(x, y, scale, body):
    return f'<g transform="translate({x} {y}) scale({scale})">{body}</g>'


def panel_svg(p, w, h, ico, title, lines, title_x=None):
    body = (f'<rect x="3" y="6" width="{w - 6}" height="{h - 6}" rx="18" fill="{p["shade"]}" '
            f'opacity="0.35"/>'
            f'<rect x="2" y="2" width="{w - 4}" height="{h - 8}" rx="16" fill="{p["panel"]}" '
            f'stroke="{p["edge"]}" stroke-width="3"/>'
            f'<rect x="18" y="2" width="{w - 36}" height="6" rx="3" fill="{p["accent"]}"/>')
    tx = 40
    if ico:
        body += at(36, 34, 1.125, icon(ico, p["accent"], p))
        tx = 132
    if title_x is not None:
        tx = title_x
    body += text(tx, 74, title, 30, p["title"], "bold")
    for i, line in enumerate(lines):
        body += text(tx, 124 + 38 * i, line, 24, p["text"])
    return svg(w, h, body)


def check_fits(row, lines, width):
    # Rough widths of DejaVu Sans (bold titles 0.62 em, text 0.5 em a character): a popup's
    # text must stay inside its panel, the tables are fixed rather than the text cut.
    room = width - 132 - 24
    for t, em in [(row["title"], 30 * 0.62)] + [(l, 24 * 0.5) for l in lines]:
        if len(t) * em > room:
            sys.exit(f"gen.py: popups.tsv, {row['file']}: \"{t}\" is too wide for the panel")


def button_svg(p, w, h, pressed, ico=None, ico_colour=None, label=None, size=28):
    fill = p["pressed"] if pressed else p["button"]
    fg = p["pressed_text"] if pressed else p["button_text"]
    body = (f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="14" fill="{fill}" '
            f'stroke="{p["pressed"] if pressed else p["button_edge"]}" stroke-width="3"/>')
    if ico and label:
        body += at(22, (h - 48) / 2, 0.75, icon(ico, fg if pressed else ico_colour, p))
        body += text(w / 2 + 24, h / 2 + size * 0.36, label, size, fg, "bold", "middle")
    elif ico:
        body += at((w - 40) / 2, (h - 40) / 2, 0.625, icon(ico, fg if pressed else ico_colour, p))
    else:
        body += text(w / 2, h / 2 + size * 0.36, label, size, fg, "bold", "middle")
    return svg(w, h, body)


def loading_svg(p, frame):
    # Eight dots on a ring; the bright one walks round, with a fading tail.
    body = ""
    for i in range(8):
        a = math.pi * 2 * i / 8 - math.pi / 2
        age = (frame - i) % 8
        op = [1.0, 0.65, 0.4, 0.25][age] if age < 4 else 0.18
        body += (f'<circle cx="{64 + 40 * math.cos(a):.2f}" cy="{64 + 40 * math.sin(a):.2f}" '
                 f'r="11" fill="{p["accent"]}" opacity="{op}"/>')
    return svg(128, 128, body)


# ---- dialogs

def attrs(**kw):
    return "".join(f" {k.rstrip('_')}={quoteattr(str(v))}" for k, v in kw.items() if v is not None)


def image_attrs(n, p):
    return dict(image=n, selimage=n, image_p=p, selimage_p=p)


def dialog(top, inner):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<!-- Made by ui/assets/gen.py. -->\n'
            f'<dialog>\n  {top}\n{inner}  </{top.split()[0][1:]}>\n</dialog>\n')


def panel_of(kind):
    return {"lang": LANG_PANEL, "msg": MSG_PANEL, "save": MSG_PANEL}.get(kind, PANEL)


def popup_dialog(row, theme, img):
    p = PALETTES[theme]
    base = row["file"][:-4]
    window = base if row["window"] == "-" else row["window"]
    g = panel_of(row["kind"])
    top = (f'<childwindow{attrs(name=window, x=g["x"], y=g["y"], w=g["w"], h=g["h"])} '
           f'bgimage="share/{img}/popup/{base}.png" shown="false">')
    inner = ""

    def button(name, rect, n, pr, clickable="true"):
        x, y, w, h = rect
        return (f'    <button{attrs(name=name, x=x, y=y, w=w, h=h)}'
                f'{attrs(**image_attrs(f"share/{img}/popup/{n}", f"share/{img}/popup/{pr}"))}'
                f' clickable="{clickable}"/>\n')

    def label(name, x, y, w, h, size, colour, align="left", txt=""):
        return (f'    <label{attrs(name=name, x=x, y=y, w=w, h=h, text=txt, size=size)}'
                f'{attrs(color=colour, selcolor=colour, align=align)}/>\n')

    kind = row["kind"]
    if kind in ("yesno", "event", "voltage"):
        inner += button("popup_yes", YES_BTN, "btn_yes_n.png", "btn_yes_p.png")
        inner += button("popup_no", NO_BTN, "btn_no_n.png", "btn_no_p.png")
    if kind == "event":
        inner += label("evt_cnt", 420, 36, 110, 56, 44, p["accent"], "right", "0")
    if kind == "voltage":
        inner += (f'    <image name="popup-l-img" x="36" y="34" w="72" h="72"'
                  f' image="share/{img}/popup/icon_battery.png"/>\n')
        inner += label("popup-l-label1", 132, 100, 400, 40, 24, p["text"])
        inner += label("popup-l-label2", 132, 140, 400, 40, 24, p["text"])
    if kind == "park":
        inner += label("countdown", 132, 136, 120, 56, 48, p["accent"], "left", "10")
        inner += button("popup_no", NO_BTN, "btn_no_n.png", "btn_no_p.png")
    if kind == "save":
        inner += button("popup-l-x", CLOSE_BTN, "btn_x_n.png", "btn_x_p.png")
        inner += label("popup-l-x-1", 132, 150, 400, 40, 24, p["text"])
    if kind == "lang":
        for i, (name, code, _) in enumerate(LANG_BTNS):
            inner += button(name, (60, 120 + 90 * i, 440, 76), f"btn_lang_{code}_n.png",
                            f"btn_lang_{code}_p.png")
    return dialog(top, inner)


def read_table(name, fields):
    rows = []
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cols = line.split("\t")
            cols += [""] * (len(fields) - len(cols))
            rows.append(dict(zip(fields, cols)))
    return rows


# ---- time zones: the texts carry the offsets of the table both programs use

def zone_offsets(tz_source):
    src = open(tz_source, encoding="utf-8").read()
    body = src[src.index("utcOffsetTable[UTC_OFFSET_COUNT] = {"):]
    body = body[body.index("{") + 1:body.index("};")]
    body = re.sub(r"//[^\n]*", "", body)
    out = []
    for item in body.split(","):
        item = item.strip()
        if not item:
            continue
        m = re.fullmatch(r"(-?\d+)\s*\*\s*H", item)
        out.append(int(m.group(1)) * 3600 if m else int(item))
    return out


def zone_prefix(seconds):
    sign = "-" if seconds < 0 else "+"
    s = abs(seconds)
    return f"(UTC{sign}{s // 3600:02d}:{s % 3600 // 60:02d})"


# ---- the run

# ---- the updater: its splash, the progress, power-off and failure popups by language

UPG_PANEL = dict(x=50, y=80, w=700, h=320)
UPG_BAR = dict(x=86, y=330, w=627, h=20)  # the full bar; the updater sets its width
UPG_LANGS = ["English", "Japan", "Korea"]
UPG_TEXTS = {
    "sysup": ("restart", {
        "English": ("Updating software", ["Keep the power on.", "The recorder restarts by itself."]),
        "Japan": ("ソフトウェア更新中", ["電源を切らないでください。", "終了後に自動で再起動します。"]),
        "Korea": ("소프트웨어 업데이트 중", ["전원을 끄지 마세요.", "완료되면 자동으로 다시 시작합니다."]),
    }),
    "sysdown": ("check", {
        "English": ("Update complete", ["The recorder restarts now."]),
        "Japan": ("更新が完了しました", ["まもなく再起動します。"]),
        "Korea": ("업데이트 완료", ["곧 다시 시작합니다."]),
    }),
    "sysfail": ("warning", {
        "English": ("Update failed", ["The update files stay on the card.", "Please try again."]),
        "Japan": ("更新に失敗しました", ["更新ファイルはカードに残ります。", "もう一度お試しください。"]),
        "Korea": ("업데이트 실패", ["업데이트 파일은 카드에 남아 있습니다.", "다시 시도해 주세요."]),
    }),
}
UPG_SPLASH = {"eng": "Checking for a software update", "jpn": "更新を確認しています",
              "kor": "업데이트를 확인하고 있습니다"}


def upgrader_assets(m, theme, script, img):
    p = PALETTES[theme]
    g, b = UPG_PANEL, UPG_BAR
    for kind, (ico, texts) in UPG_TEXTS.items():
        for lang in UPG_LANGS:
            title, lines = texts[lang]
            body = panel_svg(p, g["w"], g["h"], ico, title, lines)
            if kind == "sysup":
                # The bar's track, under the bar window the updater widens.
                tx, ty = b["x"] - g["x"], b["y"] - g["y"]
                track = (f'<rect x="{tx - 4}" y="{ty - 4}" width="{b["w"] + 8}" '
                         f'height="{b["h"] + 8}" rx="6" fill="{p["button"]}" '
                         f'stroke="{p["button_edge"]}" stroke-width="2"/>')
                body = body.replace("</svg>", track + "</svg>")
            m.png(f"{img}/popup/upgrade/{lang}/{kind}.png", body)
    for kind, window in (("upgrade", "popup_upgrade_window"), ("sysoff", "popup_sysoff_window"),
                         ("sysfail", "popup_sysfail_window")):
        pic = {"upgrade": "sysup", "sysoff": "sysdown", "sysfail": "sysfail"}[kind]
        m.write(f"{script}/popup_{kind}.xml", dialog(
            f'<childwindow{attrs(name=window, x=g["x"], y=g["y"], w=g["w"], h=g["h"])} '
            f'bgimage="share/{img}/popup/upgrade/Korea/{pic}.png" shown="false">', ""))
    m.write(f"{script}/upgrade_progressbar.xml", dialog(
        f'<childwindow{attrs(name="upgrade_progressbar", x=b["x"], y=b["y"], w=b["w"], h=b["h"])} '
        f'bgcolor="{p["accent"]}FF" shown="false">', ""))
    upgrader_other_popups(m, p, script, img)
    for code, words in UPG_SPLASH.items():
        m.png(f"{img}/{code}.png", svg(800, 480,
              f'<rect width="800" height="480" fill="{p["panel"]}"/>'
              f'<rect x="0" y="0" width="800" height="8" fill="{p["accent"]}"/>'
              + at(336, 120, 2, icon("restart", p["accent"], p))
              + text(400, 330, words, 34, p["title"], "bold", "middle")))


def upgrader_other_popups(m, p, script, img):
    """The updater's remaining popups: questions with a picture and three, two or one lines,
    full-screen notices, the rear-camera notice, the update start and the loading animation."""
    def lbl(name, x, y, w, h, size=24, colour=p["text"], align="left"):
        return (f'    <label{attrs(name=name, x=x, y=y, w=w, h=h, text="", size=size)}'
                f'{attrs(color=colour, selcolor=colour, align=align)}/>\n')

    def btn(name, rect, n, pr):
        x, y, w, h = rect
        return (f'    <button{attrs(name=name, x=x, y=y, w=w, h=h)}'
                f'{attrs(**image_attrs(f"share/{img}/popup/{n}", f"share/{img}/popup/{pr}"))}'
                ' clickable="true"/>\n')

    def pic(name, x, y, w, h):
        return f'    <image{attrs(name=name, x=x, y=y, w=w, h=h)}/>\n'

    answers = (btn("popup_yes", YES_BTN, "btn_yes_n.png", "btn_yes_p.png") +
               btn("popup_no", NO_BTN, "btn_no_n.png", "btn_no_p.png") +
               btn("popup-l-x", CLOSE_BTN, "btn_x_n.png", "btn_x_p.png"))
    g = PANEL
    m.png(f"{img}/popup/upg_panel.png", panel_svg(p, g["w"], g["h"], None, "", []))
    m.png(f"{img}/popup/upg_full.png", svg(800, 480, f'<rect width="800" height="480" fill="{p["panel"]}"/>'
                                         f'<rect width="800" height="8" fill="{p["accent"]}"/>'))

    def panel(window, inner, geo=g, bg="upg_panel.png"):
        return dialog(f'<childwindow{attrs(name=window, x=geo["x"], y=geo["y"], w=geo["w"], h=geo["h"])} '
                      f'bgimage="share/{img}/popup/{bg}" shown="false">', inner)

    full = dict(x=0, y=0, w=800, h=480)
    lines3 = "".join(lbl(f"popup-l-label{i}", 132, 24 + 42 * i, 340, 40) for i in (1, 2, 3))
    m.write(f"{script}/popup_l3.xml", panel("popup_l3_window", answers + pic("popup-l-img", 36, 34, 72, 72) + lines3))
    m.write(f"{script}/popup_l.xml", panel("popup_l_window", answers + pic("popup-l-img", 36, 34, 72, 72) +
                                           "".join(lbl(f"popup-l-label{i}", 132, 40 + 50 * i, 340, 40)
                                                   for i in (1, 2))))
    m.write(f"{script}/popup_m2.xml", panel("popup_m2_window", answers + lbl("popup-m-1", 40, 60, 420, 40) +
                                            lbl("popup-m-2", 40, 110, 420, 40)))
    m.write(f"{script}/popup_m.xml", panel("popup_m_window", answers + lbl("popup-l-x-1", 40, 90, 420, 40)))
    m.write(f"{script}/popup_full_l.xml", panel(
        "popup_full_l_window", pic("popup-full-l1-img", 336, 120, 128, 128) +
        lbl("popup-full-l1-label", 40, 290, 720, 56, 34, p["title"], "center"), full, "upg_full.png"))
    m.write(f"{script}/popup_full_l2.xml", panel(
        "popup_full_l2_window", pic("popup-full-l2-img", 336, 80, 128, 128) +
        lbl("popup-full-l2-label1", 40, 230, 720, 50, 34, p["title"], "center") +
        lbl("popup-full-l2-label2", 40, 280, 720, 44, 26, p["text"], "center"), full, "upg_full.png"))
    m.write(f"{script}/popup_rcam.xml", panel(
        "popup_rcam_window", pic("popup-rcam-img", 36, 34, 72, 72) + lbl("popup-rcam-label", 132, 60, 400, 40),
        MSG_PANEL))
    m.write(f"{script}/popup_new_loading.xml", dialog(
        '<childwindow name="popup_new_loading_window" x="320" y="160" w="160" h="160" '
        f'bgimage="share/{img}/popup/loading/loading_bg.png" shown="false">',
        '    <image name="loading" x="16" y="16" w="128" h="128" '
        f'image="share/{img}/loading/loading-black-1.png"/>\n'))
    if img == "silver_images":
        m.png(f"{img}/popup/loading/loading_bg.png", svg(160, 160,
              f'<rect x="2" y="2" width="156" height="156" rx="24" fill="{p["panel"]}" '
              f'fill-opacity="0.88" stroke="{p["edge"]}" stroke-width="3"/>'))
    for i in range(6):
        m.png(f"{img}/loading/loading-black-{i + 1}.png", loading_svg(p, i * 8 // 6))
    for lang in UPG_LANGS:
        title, lines = {"English": ("Starting the update", ["Please wait."]),
                        "Japan": ("更新を開始します", ["お待ちください。"]),
                        "Korea": ("업데이트를 시작합니다", ["잠시 기다려 주세요."])}[lang]
        m.png(f"{img}/popup/upgrade/{lang}/start.png", panel_svg(p, UPG_PANEL["w"], UPG_PANEL["h"], "restart", title, lines))
        if lang == "English":
            m.png(f"{img}/popup/upgrade/start.png", panel_svg(p, UPG_PANEL["w"], UPG_PANEL["h"], "restart", title, lines))
        ti, li = {"English": ("Updating the camera module", ["Keep the power on."]),
                  "Japan": ("カメラモジュールを更新中", ["電源を切らないでください。"]),
                  "Korea": ("카메라 모듈 업데이트 중", ["전원을 끄지 마세요."])}[lang]
        body = panel_svg(p, UPG_PANEL["w"], UPG_PANEL["h"], "camera", ti, li)
        bx, by = UPG_BAR["x"] - UPG_PANEL["x"], UPG_BAR["y"] - UPG_PANEL["y"]
        body = body.replace("</svg>", f'<rect x="{bx - 4}" y="{by - 4}" width="{UPG_BAR["w"] + 8}" '
                            f'height="{UPG_BAR["h"] + 8}" rx="6" fill="{p["button"]}" '
                            f'stroke="{p["button_edge"]}" stroke-width="2"/></svg>')
        m.png(f"{img}/popup/upgrade/{lang}/ispup.png", body)


class Maker:
    def __init__(self, out):
        self.out = out
        self.made = []
        self.jobs = []

    def path(self, rel):
        p = os.path.join(self.out, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        self.made.append(rel)
        return p

    def write(self, rel, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(self.path(rel), mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as f:
            f.write(data)

    def png(self, rel, svg_text):
        self.jobs.append((self.path(rel), svg_text))

    def render_all(self, tmp):
        def one(job):
            dest, text_ = job
            src = os.path.join(tmp, os.path.relpath(dest, self.out).replace("/", "_") + ".svg")
            with open(src, "w", encoding="utf-8") as f:
                f.write(text_)
            subprocess.run(["rsvg-convert", "-f", "png", "-o", dest, src], check=True)
        with futures.ThreadPoolExecutor(os.cpu_count() or 4) as ex:
            list(ex.map(one, self.jobs))


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, **kw).stdout


def tone(freq_from, freq_to, seconds, gain=-8):
    sweep = f"{freq_from}-{freq_to}" if freq_to != freq_from else f"{freq_from}"
    return run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", "-e", "signed-integer",
                "-t", "raw", "-", "synth", f"{seconds}", "sine", sweep,
                "fade", "q", "0.004", f"{seconds}", f"{seconds * 0.6:.3f}", "gain", f"{gain}"])


def silence(seconds):
    return b"\0\0" * int(22050 * seconds)


TONES = {
    "click": lambda: tone(1500, 600, 0.07),
    "chime": lambda: tone(880, 880, 0.16) + silence(0.03) + tone(1320, 1320, 0.3),
    "triple": lambda: b"".join(tone(1000, 1000, 0.1) + silence(0.08) for _ in range(3)),
}


def speak(text_, tmp, name):
    wav = os.path.join(tmp, name + ".wav")
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", wav, text_], check=True,
                   stdout=subprocess.DEVNULL)
    return run(["sox", wav, "-r", "22050", "-c", "1", "-b", "16", "-e", "signed-integer",
                "-t", "raw", "-", "norm", "-3"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--tz", required=True)
    ap.add_argument("--cjk-font", required=True)
    ap.add_argument("--fonts", default=os.path.join(HERE, "..", "..", "share", "fonts"))
    a = ap.parse_args()
    for tool in ("rsvg-convert", "sox", "espeak-ng"):
        if not shutil.which(tool):
            sys.exit(f"gen.py: {tool} is missing (run scripts/setup)")
    if not os.path.isfile(a.cjk_font):
        sys.exit(f"gen.py: no CJK font at {a.cjk_font} (run scripts/setup)")

    out = os.path.abspath(a.out)
    staging = out + ".new"
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    m = Maker(staging)
    popups = read_table("popups.tsv", ["file", "window", "kind", "icon", "title", "text"])

    # Root window and the popup layer (script folder only, both themes load these).
    m.write("script/main.xml", dialog(
        f'<mainwindow name="main" x="0" y="0" w="800" h="480" bgcolor="{COLOUR_KEY}" '
        'shown="false">', ""))
    m.write("script/popup_main.xml", dialog(
        '<popupwindow name="popup_main" x="0" y="0" w="800" h="480" bgcolor="#00000000" '
        'shown="false">', ""))
    m.write("script/popup_loading.xml", dialog(
        '<childwindow name="popup_loading_window" x="320" y="160" w="160" h="160" '
        'bgimage="share/images/popup/loading/loading_bg.png" shown="false">',
        '    <image name="popup_loading" x="16" y="16" w="128" h="128" '
        'image="share/images/popup/loading/loading01.png"/>\n'))
    dp = PALETTES["default"]
    m.png("images/popup/loading/loading_bg.png", svg(160, 160,
          f'<rect x="2" y="2" width="156" height="156" rx="24" fill="{dp["panel"]}" '
          f'fill-opacity="0.88" stroke="{dp["edge"]}" stroke-width="3"/>'))
    for i in range(8):
        m.png(f"images/popup/loading/loading{i + 1:02d}.png", loading_svg(dp, i))

    for theme, (script, img) in THEME_DIRS.items():
        p = PALETTES[theme]
        for row in popups:
            base = row["file"][:-4]
            lines = [t for t in row["text"].split("|") if t]
            g = panel_of(row["kind"])
            ico = None if row["icon"] == "-" else row["icon"]
            title_x = 132 if row["kind"] == "voltage" else None
            check_fits(row, lines, g["w"])
            m.png(f"{img}/popup/{base}.png",
                  panel_svg(p, g["w"], g["h"], ico, row["title"], lines, title_x))
            m.write(f"{script}/{row['file']}", popup_dialog(row, theme, img))
        for st in ("n", "p"):
            pr = st == "p"
            m.png(f"{img}/popup/btn_yes_{st}.png",
                  button_svg(p, 220, 80, pr, "yes", p["yes"], "YES"))
            m.png(f"{img}/popup/btn_no_{st}.png", button_svg(p, 220, 80, pr, "no", p["no"], "NO"))
            m.png(f"{img}/popup/btn_x_{st}.png", button_svg(p, 64, 64, pr, "close", p["title"]))
            for _, code, label in LANG_BTNS:
                m.png(f"{img}/popup/btn_lang_{code}_{st}.png",
                      button_svg(p, 440, 76, pr, label=label, size=30))
        upgrader_assets(m, theme, script, img)
        # Pictures for the image fields of the popups that show the caller's picture.
        for ico in ("battery", "camera", "sdcard"):
            m.png(f"{img}/popup/icon_{ico}.png",
                  svg(72, 72, at(0, 0, 1.125, icon(ico, p["accent"], p))))

    # Each screen group's own dialogs and images: screens/NAME.py, whose make(m) is called in
    # name order. They import what they share from this file as `gen`.
    sys.modules.setdefault("gen", sys.modules[__name__])
    for path in sorted(glob.glob(os.path.join(HERE, "screens", "*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        found = importlib.util.spec_from_file_location(f"screen_assets_{name}", path)
        mod = importlib.util.module_from_spec(found)
        found.loader.exec_module(mod)
        mod.make(m)

    # Languages: the zone texts follow the offset table both programs use.
    offsets = zone_offsets(a.tz)
    names = [l.rstrip("\n") for l in open(os.path.join(HERE, "language", "zones.txt"),
                                          encoding="utf-8") if l.strip() and l[0] != "#"]
    if len(offsets) != 98 or len(names) != 98:
        sys.exit(f"gen.py: {len(offsets)} offsets and {len(names)} zone names, 98 wanted")
    zones = "".join(f"UTC_TIMEZONE_{i:03d}_STR={zone_prefix(o)} {n}\n"
                    for i, (o, n) in enumerate(zip(offsets, names)))
    for code in (1, 2):
        own = open(os.path.join(HERE, "language", f"{code}.txt"), encoding="utf-8").read()
        m.write(f"language/{code}.txt", own + zones)

    # Fonts: the Latin face first, the CJK face for Hangul and kana.
    cjk = os.path.basename(a.cjk_font)
    for src in (os.path.join(a.fonts, "DejaVuSans.ttf"), a.cjk_font):
        shutil.copyfile(src, m.path("fonts/" + os.path.basename(src)))
    theme_xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<!-- Made by ui/assets/gen.py. -->\n'
                 '<theme>\n  <font file="share/fonts/DejaVuSans.ttf"/>\n'
                 f'  <font file="share/fonts/{cjk}"/>\n</theme>\n')
    for t in ("default", "Korea"):
        m.write(f"themes/{t}/theme.xml", theme_xml)

    # Sounds.
    with tempfile.TemporaryDirectory() as tmp:
        prompts = read_table("prompts.tsv", ["path", "how", "for"])

        def sound(row):
            how, _, arg = row["how"].partition(" ")
            data = TONES[arg]() if how == "tone" else speak(arg, tmp, os.path.basename(row["path"]))
            return row["path"], data
        with futures.ThreadPoolExecutor(os.cpu_count() or 4) as ex:
            for rel, data in ex.map(sound, prompts):
                m.write(rel, data)
        m.render_all(tmp)

    m.write("MANIFEST", "".join(f"{r}\n" for r in sorted(m.made + ["MANIFEST"])))
    shutil.rmtree(out, ignore_errors=True)
    os.rename(staging, out)


if __name__ == "__main__":
    main()
