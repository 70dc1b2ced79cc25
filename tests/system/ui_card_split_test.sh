#!/usr/bin/env bash
# A new card split by taps in dashui: the hub's memory page, the split from 4 (the default) to
# 1 in three steps, save, yes. The board's commands show the unmount, the exact format line of
# split 1, the mount and the restore's unmount in that order, and the reset frame reboots the
# board. The next start on the same root has the split in sysenv.cfg and the tiny storage, the
# recorder's regions of split 1, and the information page (its snapshot kept in
# $ZR_SNAPSHOT_OUT when set).
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/power_lib.sh"
scenario_tmp card-split

r=$tmp/root
make_settings_file "$r"
cat >"$tmp/split.scn" <<'SCN'
at 8s wait rec_icon  # the live view records: until then its buttons do nothing
at 8s tap menu
at 16s tap memory
at 18s tap mmc_ratio
at 19s tap mmc_ratio
at 20s tap mmc_ratio
at 22s tap save
at 24s tap popup_yes
SCN
"$src/board/run" --root "$r" --scenario "$tmp/split.scn" --seconds 70 --headless >"$tmp/split.out" 2>&1 ||
  { cat "$tmp/split.out" >&2; fail "board/run failed (split)"; }
grep -qF "run ended:    board reset" "$tmp/split.out" || { cat "$tmp/split.out" >&2; fail "no reset after the split"; }
for w in menu memory mmc_ratio save popup_yes; do
  grep -qF "touch: $w at " "$r/run/boardd.log" || fail "$w was not on the screen when tapped"
done
grep -qF "micom: reset" "$r/run/boardd.log" || { grep -a micom "$r/run/boardd.log" >&2; fail "boardd got no reset frame"; }
# Split 1 (normal 20 %, parking 60 %, event 10 %): the formatter's line as the card's table has it.
python3 - "$r/run/commands.log" <<'PY' || { cat "$r/run/commands.log" >&2; fail "the format's steps"; }
import re, sys
lines = open(sys.argv[1]).read().splitlines()
def first(pattern, after=-1):
    return next(i for i, l in enumerate(lines) if i > after and re.fullmatch(pattern, l))
u = first(r"umount /mnt/SD0")
f = first(r"mkfs\.fat -n ZENTROVA -F 32 -s 128 /dev/mmcblk0p1 -N \d+ -P \d+ -E \d+ -U 5 -K 5", u)
m = first(r"mount .*/mnt/SD0.*", f)
# The restore's unmount; then the reset frame reboots the board before "/sbin/reboot" runs.
first(r"umount /mnt/SD0", m)
n, p, e = map(int, re.findall(r"-[NPE] (\d+)", lines[f]))
assert (n, p, e) == (20, 60, 10), lines[f]
print("format line:", lines[f])
PY

"$src/board/run" --root "$r" --scenario <(printf 'at 8s wait rec_icon\nat 8s tap menu\nat 16s tap info\n') --seconds 24 \
  --snapshot-every 1 >"$tmp/next.out" 2>&1 || { cat "$tmp/next.out" >&2; fail "board/run failed (next start)"; }
grep -qF "touch: info at " "$r/run/boardd.log" || fail "the information tile was not on the screen"
grep -q "^window menu_info " "$r/run/ui_tree.txt" || fail "the information page is not shown"
python3 - "$r/mnt/SD0/Configs/sysenv.cfg" "$r/dev/ndda1" <<'PY' || fail "the split was not stored"
import struct, sys
assert struct.unpack_from("<i", open(sys.argv[1], "rb").read(), 60)[0] == 1, "sysenv.cfg"
with open(sys.argv[2], "rb") as nand:
    nand.seek(93323264)
    tiny = nand.read(1024)
assert tiny[:4] == b"KERU" and struct.unpack_from("<i", tiny, 52)[0] == 1, "tiny storage"
PY
ui_log "$r" >"$tmp/next.log"
python3 - "$tmp/next.log" <<'PY' || fail "the recorder's regions are not those of split 1"
import re, sys
got = dict(re.findall(r"\[PARTS_(NOR|PRK|EVT)\] start: +\d+ end: +\d+ length: +(\d+)", open(sys.argv[1]).read()))
n, p, e = (int(got[k]) for k in ("NOR", "PRK", "EVT"))
print("regions (clusters):", n, p, e)
assert abs(p / n - 3) < 0.06 and abs(e / n - 0.5) < 0.02, got
PY
shot=$(ls "$r/run/snapshots"/*.png | tail -1)
cp "$shot" "${ZR_SNAPSHOT_OUT:-$tmp}/card_split_info.png" 2>/dev/null || true
echo "PASS"
