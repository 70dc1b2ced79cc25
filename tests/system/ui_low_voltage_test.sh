#!/usr/bin/env bash
# A parked car's battery runs down: ignition off and 11.5 V from 5 s (below the default 12.2 V
# level). dashui confirms the ignition change after three samples (the parking limit starts,
# 12 h by default) and the recorder goes to parking, counts the low readings at each status frame and powers down on the 61st:
# "VOLT-OFF" about 61 polls after the drop, the recorder closed, the power-off frame sent. With
# debug.xml's test switches the count is 5.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/power_lib.sh"
scenario_tmp lowvolt

r=$tmp/root
printf 'at 0s scene road\nat 5s ignition off\nat 5s voltage 11.5\n' >"$tmp/park.scn"
# Meanwhile the same with the service switches of debug.xml on the card: "temperature" with
# "tempCheckTimeSet" 1000 makes both counts 5000 / 1000 = 5.
d=$tmp/debug
"$src/board/mkroot" "$d" >/dev/null
mkdir -p "$d/mnt/SD0/Configs"
cat >"$d/mnt/SD0/Configs/debug.xml" <<'XML'
<?xml version="1.0"?>
<debug>
  <function name="active">
    <func name="temperature" enable="true"/>
    <func name="tempCheckTimeSet" enable="1000"/>
  </function>
</debug>
XML
( run_to_power_off "$d" "$tmp/park.scn" 60 ) &
debug=$!
run_to_power_off "$r" "$tmp/park.scn" 120
ui=$(ui_log "$r")
grep -qF "MODE : ENTER PARK" <<<"$ui" || fail "the mode controller did not enter parking"
grep -qF "MSG_UI_SWITCH_PARK_CFM" <<<"$ui" || fail "the recorder did not confirm parking"
grep -qF "PARKING TIMER RUN: 43200000" <<<"$ui" || fail "no 12 h parking limit"
log=$(card_log "$r")
line=$(grep -F "[POWER] VOLT-OFF" <<<"$log") || fail "no VOLT-OFF in the card log: $log"
grep -qF "[POWER] POSTREQ-SHUTDOWN" <<<"$log" || fail "no POSTREQ-SHUTDOWN"
grep -qF "micom: power-off (32 03 00 35)" "$r/run/boardd.log" || fail "no power-off frame"
# One check per status frame: the 61st low reading since the drop; the frames that carried the
# ignition change before the UI confirmed it, and the rest of the card log's second, add a few.
after=$(status_requests_until "$r" 5 "$line")
[ "$after" -ge 61 ] && [ "$after" -le 66 ] || fail "VOLT-OFF $after status frames after the drop, not 61 checks"
n=$(check_final_recordings "$r")
wait "$debug" || fail "the run with debug.xml failed"
line=$(card_log "$d" | grep -F "[POWER] VOLT-OFF") || fail "no VOLT-OFF with debug.xml"
after_debug=$(status_requests_until "$d" 5 "$line")
[ "$after_debug" -ge 5 ] && [ "$after_debug" -le 10 ] ||
  fail "VOLT-OFF $after_debug status frames after the drop with debug.xml, not 5 checks"
echo "PASS (VOLT-OFF after $after status frames, $after_debug with debug.xml; $n recordings)"
