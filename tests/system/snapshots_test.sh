#!/usr/bin/env bash
# board/run --snapshot-every saves the LCD image as numbered PNGs of the screen as the driver
# sees it (800 x 480) while the run lasts, says how many, and leaves nothing running; the last
# shows the live camera view. board/snapshot --panel gives the panel's own 480 x 800 memory.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp snapshots

r=$tmp/root
"$src/board/run" --root "$r" --seconds 8 --snapshot-every 2 --headless >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" >&2; fail "board/run failed"; }
n=$(find "$r/run/snapshots" -name '*.png' | wc -l)
grep -qF "snapshots:    $r/run/snapshots/*.png ($n files)" "$tmp/out" ||
  { cat "$tmp/out" >&2; fail "the summary does not count the $n snapshots"; }
[ "$n" -ge 2 ] || fail "only $n snapshots in 8 s at one every 2 s"
[ -z "$(find "$r/run/snapshots" -name '*.part')" ] || fail "a partly written snapshot is left"
! pgrep -f "$r" >/dev/null || fail "processes of the run are left: $(pgrep -af "$r")"

# Each a whole PNG of the landscape screen, numbered from 1 in the order taken; the panel's own
# memory, on request, is portrait.
"$src/board/snapshot" --panel "$r" "$tmp/panel.png" || fail "board/snapshot --panel failed"
"$src/board/snapshot" "$r" "$tmp/screen.png" || fail "board/snapshot failed"
python3 - "$r/run/snapshots" "$n" "$tmp" <<'PY' || fail "bad snapshot"
import os, struct, sys, zlib
d, n, tmp = sys.argv[1], int(sys.argv[2]), sys.argv[3]
names = sorted(os.listdir(d))
assert names == ["%06d.png" % i for i in range(1, n + 1)], names
def check(path, w, h):
    name = os.path.basename(path)
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", name
    pos, idat, size = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0], name
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8]) + (body[8], body[9])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert size == (w, h, 8, 2), (name, size)  # 8-bit RGB
    raw = zlib.decompress(idat)
    assert len(raw) == h * (1 + w * 3), name
    return raw
for name in names:
    check(os.path.join(d, name), 800, 480)
check(os.path.join(tmp, "screen.png"), 800, 480)
check(os.path.join(tmp, "panel.png"), 480, 800)
PY

# By the end the live view is up: front full-screen, rear in its window, upright.
last=$(find "$r/run/snapshots" -name '*.png' | sort | tail -n 1)
python3 "$src/tests/system/panel_scene.py" "$last" || fail "$last does not show the live view"
echo "PASS"
