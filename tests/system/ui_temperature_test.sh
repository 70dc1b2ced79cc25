#!/usr/bin/env bash
# Heat: at 76 °C (above the default 75 °C display limit) while recording dashui switches the
# display off ("LCD OFF"); at 96 °C (above the 95 °C power limit) it shows the protection popup,
# announces the over-temperature power-off to the microcontroller (32 05 00 37), logs
# "TEMP-POWEROFF" and powers down in order: the recorder closes its files before the power-off.
# The popup comes while the display is still off for heat, so the driver's screen stays dark.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/power_lib.sh"
scenario_tmp heat

r=$tmp/root
printf 'at 0s scene road\nat 10s temperature 76\nat 16s temperature 96\n' >"$tmp/heat.scn"
mean() { convert "$1" -colorspace Gray -format '%[fx:mean]' info:; }
dark() { python3 -c "import sys; sys.exit(not float(sys.argv[1]) < 0.01)" "$(mean "$1")"; }
run_to_power_off "$r" "$tmp/heat.scn" 90 popup_protect_shutdown "$tmp/popup.png" dark
dark "$tmp/popup.png" || fail "the screen is not dark under the protection popup (mean $(mean "$tmp/popup.png"))"
log=$(card_log "$r")
grep -qF "[TEMP] LCD OFF" <<<"$log" || fail "no LCD OFF: $log"
grep -qF "[POWER] TEMP-POWEROFF" <<<"$log" || fail "no TEMP-POWEROFF"
grep -qF "[POWER] PREREQ-SHUTDOWN" <<<"$log" || fail "no PREREQ-SHUTDOWN"
b=$r/run/boardd.log
grep -qF "micom: temperature power-off notice (32 05 00 37)" "$b" || fail "no over-temperature command"
grep -qF "micom: power-off (temperature) (32 03 00 35)" "$b" || fail "no power-off after it"
n=$(check_final_recordings "$r")
echo "PASS ($n recordings)"
