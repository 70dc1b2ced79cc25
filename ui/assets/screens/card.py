"""The SD-card settings screen (menu_mmc.xml): the card's split between the normal, parking and
event recordings, and the reformat button."""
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
