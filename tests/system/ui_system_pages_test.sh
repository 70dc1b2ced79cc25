#!/usr/bin/env bash
# The system pages in dashui, by taps (hub, system; sensitivity; battery cut-off), driving:
# - "Driving impact" to level 5 (off): an impact of 2.5 g while driving leaves event/ empty;
# - "Battery cut-off (12 V)" to level 4 (13.5 V): with 13.0 V and the ignition on from the
#   start, "VOLT-OFF" in the card's log about 60 s after the level was saved (level 3 before it,
#   12.2 V, counted nothing), and the board's power-off.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/power_lib.sh"
scenario_tmp syspages

r=$tmp/root
make_settings_file "$r"
rm -rf "$r/mnt/SD0/event"/*
cat >"$tmp/sys.scn" <<SCN
at 0s speed 60
at 0s voltage 13.0
at 8s wait rec_icon  # the live view records: until then its buttons do nothing
at 8s tap menu
at 16s tap system
at 18s tap sensitivity
at 20s tap drive_sensitive
at 21s tap drive_sensitive
at 22s tap drive_sensitive
at 23s tap save
at 26s tap volt
at 28s tap voltage
at 29s tap save
at 32s tap back
at 34s tap live
at 48s impact 2.5g
SCN
run_board "$r" "$tmp/sys.scn" 150
taps=$(board_taps "$r")
[ "$taps" = "menu + system + sensitivity + drive_sensitive + drive_sensitive + drive_sensitive + save + volt + voltage + save + back + live + " ] ||
  fail "taps: $taps"
ev=$(ls "$r/mnt/SD0/event" 2>/dev/null | tr '\n' ' ')
[ -z "$ev" ] || fail "an impact with driving sensitivity 5 made event files: $ev"
n=$(grep -ac "MSG_UI_REC_READY" "$r/run/dashui.log" || true)
[ "$n" -ge 2 ] || fail "the recorder did not record again after the pages"
log=$(card_log "$r")
line=$(grep -F "[POWER] VOLT-OFF" <<<"$log") || fail "no VOLT-OFF in the card log"
grep -qF "micom: power-off (32 03 00 35)" "$r/run/boardd.log" || fail "no power-off frame"
# The card log's clock is the board's, which nothing moved: seconds after boardd's start.
start=$(board_started "$r")
at=$(($(date -d "$(date -d "@$start" +%F) ${line:0:8}" +%s) - start))
echo "$line: ${at} s after the start, the level saved at 29 s"
[ "$at" -ge 84 ] && [ "$at" -le 104 ] || fail "VOLT-OFF $at s after the start, not about 60 s after the save"
echo PASS
