#!/usr/bin/env bash
# The protection page's stored limits act through the power rules. Cut-off `voltage` 4
# (13.5 V) compares at all times and holds the ignition on: at 13.0 V with the ignition turned
# off the car stays in driving and "VOLT-OFF" comes about 61 checks later, then the power-off.
# Index 3 (12.2 V, compared only with the ignition off) does nothing at 13.0 V with the
# ignition on. `sys_temperature` 0 (90 °C) powers off at 91 °C, which the default 95 °C
# allows.
set -euo pipefail
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
tmp=$(mktemp -d /tmp/zr-protect-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export ZR_UI=dashui
. "$src/tests/system/lib.sh"
. "$src/tests/system/power_lib.sh"

volt=$tmp/volt4 none=$tmp/volt3 heat=$tmp/heat
make_settings_file "$volt" & make_settings_file "$none" & make_settings_file "$heat" & wait
set_settings_word "$volt" 17 4  # voltage
set_settings_word "$none" 17 3
set_settings_word "$heat" 20 0  # sys_temperature

printf 'at 0s scene road\nat 5s voltage 13.0\nat 5s ignition off\n' >"$tmp/volt4.scn"
printf 'at 0s scene road\nat 5s voltage 13.0\n' >"$tmp/volt3.scn"
printf 'at 0s scene road\nat 10s temperature 91\n' >"$tmp/heat.scn"
( run_to_power_off "$heat" "$tmp/heat.scn" 60 ) &
heat_run=$!
"$src/board/run" --root "$none" --scenario "$tmp/volt3.scn" --seconds 30 >"$none.out" 2>&1 &
none_run=$!
run_to_power_off "$volt" "$tmp/volt4.scn" 120

log=$(card_log "$volt")
line=$(grep -F "[POWER] VOLT-OFF" <<<"$log") || fail "voltage 4: no VOLT-OFF: $log"
grep -qF "MODE : ENTER PARK" <<<"$(ui_log "$volt")" && fail "voltage 4: the ignition was not held on"
after=$(status_requests_until "$volt" 5 "$line")  # one check per status frame
[ "$after" -ge 61 ] && [ "$after" -le 66 ] || fail "voltage 4: VOLT-OFF $after status frames after 13.0 V"

wait "$none_run" || { cat "$none.out" >&2; fail "voltage 3: board/run failed"; }
card_log "$none" | grep -qF "VOLT-OFF" && fail "voltage 3 cut the power at 13.0 V with the ignition on"
grep -qF "run ended:    board switched off" "$none.out" && fail "voltage 3: the board was switched off"

wait "$heat_run" || fail "sys_temperature 0: no power-off at 91 °C"
grep -qF "[POWER] TEMP-POWEROFF" <<<"$(card_log "$heat")" || fail "sys_temperature 0: no TEMP-POWEROFF"
echo "PASS (VOLT-OFF $after status frames after the drop)"
