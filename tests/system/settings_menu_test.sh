#!/usr/bin/env bash
# The settings menu in dashui: the live screen's menu button opens the hub; its tiles do
# nothing until the recorder has stopped, then `system` opens the system page. There each step
# of the speaker volume is heard at once (the clicks in run/speaker.wav at level 1, then 4),
# back brings the stored level again, and the hub's `live` returns to the live view.
set -euo pipefail
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
tmp=$(mktemp -d /tmp/zr-menu-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export ZR_UI=dashui
. "$src/tests/system/lib.sh"

r=$tmp/root
make_settings_file "$r"
set_settings_word "$r" 16 1  # speaker: level 1

cat > "$tmp/menu.scn" <<'SCN'
at 8s wait rec_icon  # the live view records: until then its buttons do nothing
at 8s tap menu
# A touch on the system tile as soon as the hub shows (a tap would wait for the stop popup to
# close): the tiles do nothing while the recorder stops.
at 8.1s wait menu_main
at 8.1s touch 204 381
at 16s tap system
at 17.5s tap speaker
at 18.5s tap speaker
at 19.5s tap speaker
at 21s tap sensitivity
at 23s tap back
# The system page has a back too: the sensitivity page must be gone first.
at 23s wait-gone menu_sensitive
at 25s tap back
at 27s tap live
SCN
run_board "$r" "$tmp/menu.scn" 40
b=$r/run/boardd.log
taps=$(board_taps "$r")
# The early touch on `system` must not open the system page, or the tap at 16 s would find no
# `system` on the screen.
want="menu + system + speaker + speaker + speaker + sensitivity + back + back + live + "
python3 - "$taps" "$want" <<'PY' || { cat "$b" >&2; fail "taps: $taps"; }
import sys
got, want = sys.argv[1].split(), sys.argv[2].split()
ok = len(got) == len(want) and all(w in ("?", g) for g, w in zip(got, want))
sys.exit(not ok)
PY

# Each speaker step is applied at once (control 17: 19, 22, 25), back applies the stored
# level 1 (17) again.
mix=$(sed -n 's/^amixer -q cset numid=17 \([0-9]*\)$/\1/p' "$r/run/commands.log" | tr '\n' ' ')
case "$mix" in
  *"17 19 22 25 17 "*) ;;
  *) fail "speaker levels applied: $mix" ;;
esac
# The clicks reached the speaker at level 1 (17/31) and at level 4 (25/31).
python3 - "$r/share/sound/waterdrop.pcm" "$r/run/speaker.wav" <<'PY' || fail "clicks not heard at levels 1 and 4"
import struct, sys
clip = open(sys.argv[1], "rb").read()
played = open(sys.argv[2], "rb").read()
s = struct.unpack("<%dh" % (len(clip) // 2), clip)
def scaled(v):  # the card's integer scaling, truncated toward zero as in C
    return struct.pack("<%dh" % len(s), *[int(x * v / 31) for x in s])
mid = slice(len(clip) // 4, len(clip) // 2)
found = {v: played.count(scaled(v)[mid]) for v in (17, 25)}
print("clicks at 17/31 and 25/31:", found)
sys.exit(not (found[17] >= 1 and found[25] >= 1))
PY

# Back on the live view: the hub is gone and the recorder records again.
tree=$(cat "$r/run/ui_tree.txt")
grep -q "^window menu_main " <<<"$tree" && fail "the hub is still shown: $tree"
grep -q "^window menu_system " <<<"$tree" && fail "the system page is still shown"
n=$(grep -ac "MSG_UI_REC_READY" "$r/run/dashui.log" || true)
[ "$n" -ge 2 ] || fail "the recorder did not start again after the menu ($n ready notices)"
echo PASS
