#!/usr/bin/env bash
# A change into the silver look on the display page: saved (sysenv.cfg and the tiny storage
# on the NAND), announced, and the board restarts (the microcontroller's reset frame) after the
# recorder closed and the card was unmounted; the next start shows the silver look.
set -euo pipefail
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
tmp=$(mktemp -d /tmp/zr-theme-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export ZR_UI=dashui
. "$src/tests/system/lib.sh"

r=$tmp/root
cat > "$tmp/theme.scn" <<'SCN'
at 8s wait rec_icon  # the live view records: until then its buttons do nothing
at 8s tap menu
at 16s tap system
at 17.5s tap display
at 19s tap lcd_boot
at 20s tap lcd_boot
at 21s tap save
SCN
# The run ends with the board's restart; the time is only a bound.
run_board "$r" "$tmp/theme.scn" 120
grep -qF "board reset" "$tmp/out" || { cat "$tmp/out" >&2; fail "the board did not restart"; }
log=$(sed 's/\x1b\[[0-9;]*m//g' "$r/run/dashui.log")
# The order of the restart: the recorder closed its files (202), then the card went, then the
# microcontroller's reset.
line() { grep -anF -m1 "$1" <<<"$log" | cut -d: -f1; }
closed=$(line "dravix exits: close command") unmounted=$(line "MMC Unmount OK") reset=$(line "RESET TX")
[ -n "$closed" ] && [ -n "$unmounted" ] && [ -n "$reset" ] ||
  fail "restart steps missing (recorder closed '$closed', card '$unmounted', reset '$reset')"
[ "$closed" -lt "$unmounted" ] && [ "$unmounted" -lt "$reset" ] ||
  fail "restart steps out of order: recorder $closed, card $unmounted, reset $reset"
grep -qE "^umount /mnt/SD0$" "$r/run/commands.log" || fail "no umount of the card"
# Stored: lcd_boot (the 23rd word) 4 in sysenv.cfg, and in the tiny storage (offset 104) on
# the NAND at its offset.
python3 - "$r/mnt/SD0/Configs/sysenv.cfg" "$r/dev/ndda1" <<'PY' || fail "the silver look was not stored"
import struct, sys
cfg = open(sys.argv[1], "rb").read()
assert struct.unpack_from("<i", cfg, 4 + 22 * 4)[0] == 4, "sysenv.cfg"
with open(sys.argv[2], "rb") as nand:
    nand.seek(93323264)
    tiny = nand.read(1024)
assert tiny[:4] == b"KERU" and struct.unpack_from("<i", tiny, 104)[0] == 4, "tiny storage"
PY

# The next start: the hub in the silver look (its title bar is the light panel colour).
cat > "$tmp/next.scn" <<'SCN'
at 8s wait rec_icon  # the live view records: until then its buttons do nothing
at 8s tap menu
SCN
"$src/board/run" --root "$r" --scenario "$tmp/next.scn" --seconds 18 >"$tmp/out2" 2>&1 ||
  { cat "$tmp/out2" >&2; fail "the run after the restart failed"; }
"$src/board/snapshot" "$r" "$tmp/hub.png" || fail "no snapshot"
python3 - "$src/tests/system" "$tmp/hub.png" <<'PY' || fail "the hub is not in the silver look"
import sys
sys.path.insert(0, sys.argv[1])
from panel_scene import read_png
# Row 20 of the picture: the title bar left of the text.
px = read_png(sys.argv[2])[20][200 * 3:200 * 3 + 3]
print("title bar pixel", list(px))
sys.exit(not all(v > 200 for v in px))
PY
echo PASS
