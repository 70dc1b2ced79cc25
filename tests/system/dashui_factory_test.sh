#!/usr/bin/env bash
# With the factory marker on the card dashui builds only the factory test screen: no system
# controller, no rear-camera boot frames, no recorder. The screen shows its rows, sets the
# clock once from the GPS (UTC + 9 h) and switches the board off from its exit button or when
# the supply jack goes.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp factory

# The rows fill in (the G-sensor's ten tries take 2.5 s), then the exit button is pressed.
# The screen runs each status refresh (one a second) through its touch path, so a touch that
# comes while one runs is swallowed, as every screen swallows a touch while it is busy: on a
# busy machine the refresh lasts long enough to catch a tap. The user taps again; so does the
# scenario, until the board is off (the power-off ends the run).
cat > "$tmp/exit.scn" <<'SCN'
at 0s front-trigger 255
at 0s gsensor probing 0
at 8s tap exit
at 11.5s tap exit
at 15s tap exit
SCN
r=$tmp/root
"$src/board/mkroot" "$r" >/dev/null
: > "$r/mnt/SD0/PRODUCT.log"
"$src/board/run" --root "$r" --scenario "$tmp/exit.scn" --seconds 30 --snapshot-every 1 \
  >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "board/run failed"; }
grep -qF "micom: power-off (32 03 00 35)" "$r/run/boardd.log" ||
  { cat "$r/run/boardd.log" >&2; fail "exit sent no power-off frame"; }
# The power-off came from a tap (none before the first one) and ended the board.
taps=$(awk '/touch: exit at/ { n++ } /micom: power-off/ { print n + 0; exit }' "$r/run/boardd.log")
[ "$taps" -ge 1 ] || fail "power-off before the exit was tapped"
echo "exit taps until the power-off: $taps"
grep -qF "run ended:    board switched off" "$tmp/out" || { cat "$tmp/out" >&2; fail "the board stayed on"; }
! grep -q "dravix" "$r/run/commands.log" "$r/run/dravix.pid" 2>/dev/null ||
  fail "a recorder ran in factory mode"
log=$(sed 's/\x1b\[[0-9;]*m//g' "$r/run/dashui.log")
grep -qF "ProductCtrl" <<<"$log" || fail "the factory screen was not shown"
! grep -qE "SysCtrl|SystemMsgQ|boot frames|Dravix Process Died" <<<"$log" ||
  fail "the normal road ran in factory mode"

# Rows: every check but the G-sensor (its driver found no chip).
for w in cam cam_label version version_label volt volt_label temp temp_label time time_label \
         audio exit; do
  grep -q "^widget $w " "$r/run/ui_tree.txt" || { cat "$r/run/ui_tree.txt" >&2; fail "no $w row"; }
done
! grep -q "^widget gsensor " "$r/run/ui_tree.txt" || fail "G-sensor row without a chip"

# The clock: once, to one of the receiver's times + 9 h exactly, then the hardware clock.
[ "$(grep -c '^set ' "$r/run/clock.log")" = 1 ] || { cat "$r/run/clock.log" >&2; fail "clock"; }
t=$(awk '/^set /{print $2}' "$r/run/clock.log")
grep -qE "gps: sent $((t - 32400)) A " "$r/run/boardd.log" ||
  { grep "gps: sent" "$r/run/boardd.log" | head -3 >&2; fail "clock $t is not a GPS time + 9 h"; }
[ "$(grep -c '^hwclock -wu$' "$r/run/commands.log")" = 1 ] || fail "hwclock -wu not run once"
grep -qx "amixer -q cset numid=12 31" "$r/run/commands.log" || fail "no mixer line"
[ "$(cat "$r/sys/devices/platform/keru-gpio/backlight" 2>/dev/null)" != 0 ] ||
  fail "backlight off"
# ZR_FACTORY_SHOT=FILE keeps the last picture of the screen, for review.
shot=$(ls "$r/run/snapshots/"*.png | tail -1)
[ -z "${ZR_FACTORY_SHOT:-}" ] || cp "$shot" "$ZR_FACTORY_SHOT"

# The supply jack going switches the board off at once.
echo "at 3s supply off" > "$tmp/supply.scn"
"$src/board/run" --root "$r" --scenario "$tmp/supply.scn" --seconds 20 >"$tmp/out3" 2>&1 ||
  { cat "$tmp/out3" >&2; fail "board/run (supply) failed"; }
grep -qF "micom: power-off (32 03 00 35)" "$r/run/boardd.log" ||
  { cat "$r/run/boardd.log" >&2; fail "no power-off frame after the supply went"; }
echo PASS
