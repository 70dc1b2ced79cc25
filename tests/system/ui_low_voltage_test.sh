#!/usr/bin/env bash
# A parked car's battery runs down: ignition off and 11.5 V from 5 s (below the default 12.2 V
# level). dashui confirms the ignition change after three samples (the parking limit starts,
# 12 h by default), counts the low readings at each status frame and powers down on the 61st:
# "VOLT-OFF" about 61 polls after the drop, the recorder closed, the power-off frame sent.
set -euo pipefail
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
tmp=$(mktemp -d /tmp/zr-lowvolt-XXXXXX)
trap '[ -n "${ZR_KEEP:-}" ] || rm -rf "$tmp"' EXIT
export ZR_UI=dashui
. "$src/tests/system/lib.sh"
. "$src/tests/system/power_lib.sh"

r=$tmp/root
printf 'at 0s scene road\nat 5s ignition off\nat 5s voltage 11.5\n' >"$tmp/park.scn"
run_to_power_off "$r" "$tmp/park.scn" 120
ui=$(ui_log "$r")
grep -qF "postModeEvent 0x20" <<<"$ui" || fail "no parking (MODE_ACCLO) posted"
grep -qF "PARKING TIMER RUN: 43200000" <<<"$ui" || fail "no 12 h parking limit"
log=$(card_log "$r")
line=$(grep -F "[POWER] VOLT-OFF" <<<"$log") || fail "no VOLT-OFF in the card log: $log"
grep -qF "[POWER] POSTREQ-SHUTDOWN" <<<"$log" || fail "no POSTREQ-SHUTDOWN"
grep -qF "micom: power-off (32 03 00 35)" "$r/run/boardd.log" || fail "no power-off frame"
# The card log's clock is the board's: seconds from the scenario's start.
start=$(board_started "$r")
at=$(date -d "$(date -d "@$start" +%F) ${line%% *}" +%s)
after=$((at - start - 5))
# One check per status frame: a poll cycle is 1000 ms after the request's four bytes (30 ms
# apart), so 61 checks take 61 to 70 s.
[ "$after" -ge 60 ] && [ "$after" -le 72 ] || fail "VOLT-OFF $after s after the drop, not 61 checks"
n=$(check_final_recordings "$r")
echo "PASS (VOLT-OFF after $after s; $n recordings)"
