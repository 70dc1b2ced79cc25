#!/usr/bin/env bash
# The card at boot. An ordinary FAT32 card: dashui asks to format it, a tap on "popup_yes"
# runs the board's formatter with the exact line of the card split, then the board resets; the
# next boot on the same card asks nothing and the recorder takes the formatter's regions.
# No card: three 009 prompts on the speaker, then the power-off frame.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/power_lib.sh"
scenario_tmp card

# No card, in the background meanwhile.
ZR_CARD=none "$src/board/run" --root "$tmp/none" --seconds 60 --headless >"$tmp/none.out" 2>&1 &
none=$!

r=$tmp/root
for s in 3 5 7 9 12; do echo "at ${s}s tap popup_yes"; done >"$tmp/yes.scn"
ZR_CARD=fat32 "$src/board/run" --root "$r" --scenario "$tmp/yes.scn" --seconds 60 --headless \
  >"$tmp/format.out" 2>&1 || { cat "$tmp/format.out" >&2; fail "board/run failed (format)"; }
grep -qF "run ended:    board reset" "$tmp/format.out" || { cat "$tmp/format.out" >&2; fail "no reset after the format"; }
ui=$(ui_log "$r")
line=$(grep -oE "/nand1/zentrova/bin/mkfs.fat -n ZENTROVA -F 32 -s 128 /dev/mmcblk0p1  -N [0-9]+ -P [0-9]+ -E [0-9]+ -U 5 -K 5$" <<<"$ui") ||
  fail "no format line in dashui's log"
grep -qF "Format Ending..." <<<"$ui" || fail "the format did not end well"
args=${line#/nand1/zentrova/bin/mkfs.fat }
grep -qxF "mkfs.fat ${args/  / }" "$r/run/commands.log" || fail "the formatter ran otherwise: $(grep mkfs "$r/run/commands.log")"

"$src/board/run" --root "$r" --seconds 15 --headless >"$tmp/second.out" 2>&1 ||
  { cat "$tmp/second.out" >&2; fail "board/run failed (second boot)"; }
grep -qF "recording opened: normal/" "$tmp/second.out" || { cat "$tmp/second.out" >&2; fail "no recording after the format"; }
ui=$(ui_log "$r")  # the second boot's alone: each start empties run/
grep -qF "card analysis" <<<"$ui" && fail "the second boot asked again"
# The recorder's regions follow the split: normal, parking and event lengths as -N, -P and -E.
echo "$ui" >"$tmp/second.log"
python3 - "$line" "$tmp/second.log" <<'PY' || fail "regions not of the split"
import re, sys
want = dict(re.findall(r"-([NPE]) (\d+)", sys.argv[1]))
got = dict(re.findall(r"\[PARTS_(NOR|PRK|EVT)\] start: +\d+ end: +\d+ length: +(\d+)", open(sys.argv[2]).read()))
n, p, e = (int(got[k]) for k in ("NOR", "PRK", "EVT"))
wn, wp, we = (int(want[k]) for k in "NPE")
assert abs(n / p - wn / wp) < 0.02 * wn / wp and abs(e / p - we / wp) < 0.02 * we / wp, (got, want)
PY

wait "$none" || { cat "$tmp/none.out" >&2; fail "board/run failed (no card)"; }
grep -qF "run ended:    board switched off" "$tmp/none.out" || { cat "$tmp/none.out" >&2; fail "no power-off without a card"; }
grep -qF "micom: power-off (32 03 00 35)" "$tmp/none/run/boardd.log" || fail "no power-off frame"
prompts=$(count_prompt "$tmp/none/run/speaker.wav" "$tmp/none/share/themes/default/sound/009.pcm")
[ "$prompts" = 3 ] || fail "$prompts 009 prompts without a card, not 3"
echo "PASS"
