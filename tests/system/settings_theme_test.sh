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
"$src/board/run" --root "$r" --scenario "$tmp/theme.scn" --seconds 120 >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" >&2; fail "board/run failed"; }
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
python3 - "$tmp/hub.png" <<'PY' || fail "the hub is not in the silver look"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, idat = 8, b""
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR":
        w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
    if kind == b"IDAT":
        idat += body
    pos += 12 + n
raw = zlib.decompress(idat)
bpp = {2: 3, 6: 4}[ctype]
stride = w * bpp
# Row 20 of the picture, unfiltered enough for a flat colour: the title bar left of the text.
def row(y):
    prev = bytearray(stride)
    out = None
    for j in range(y + 1):
        f = raw[j * (stride + 1)]
        line = bytearray(raw[j * (stride + 1) + 1:(j + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        out = line
    return out
px = row(20)[200 * bpp:200 * bpp + 3]
print("title bar pixel", list(px))
sys.exit(not all(v > 200 for v in px))
PY
echo PASS
