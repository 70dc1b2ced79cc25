#!/usr/bin/env bash
# The recorder on the simulated board: it loads its drivers, completes the UI's start-up
# handshake, takes its clock from the GPS receiver and closes cleanly on the UI's 202.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp recstart
has() { grep -qF -- "$2" "$1" || { echo "--- $1:" >&2; tail -60 "$1" >&2; fail "$1 lacks '$2'"; }; }

"$src/board/run" --root "$tmp/root" --seconds 4 >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" >&2; fail "board/run failed"; }
r=$tmp/root
has "$tmp/out" "run ended:    time; dravix exited (status 0)"

# Drivers in the device profile's order, from the NAND driver folder.
want=""
for m in zr_sensor_front_KTS518X_drv zr_sensor_rear_HM0435_drv zr_capture0_drv zr_capture1_drv \
         zr_capture2_drv zr_capture3_drv vpu_manager vpu_encoder vpu_decoder zr_mux_drv; do
  want+="insmod $r/nand1/driver_files/$m.ko"$'\n'
done
got=$(grep '^insmod ' "$r/run/commands.log")$'\n'
[ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got") >&2 || true; fail "insmod lines"; }

# Handshake: the settings were applied and the command loop ran until 202.
log=$r/run/dravix.log
has "$log" "Running SystemWaitingCfgComplete"
has "$r/run/uipeer.log" "sent 2000 0 (settings complete)"
has "$r/run/uipeer.log" "sent 202 0 (close)"
has "$log" "dravix exits: close command"

# The GPS receiver's fix sets the clock once (time zone 83: UTC + 9 h) and the hardware clock.
has "$log" "GPS : FIXED"
has "$r/run/clock.log" "set "
set_to=$(awk '/^set /{print $2; exit}' "$r/run/clock.log")
grep -qE "gps: sent $((set_to - 32400)) A " "$r/run/boardd.log" ||
  fail "clock set to $set_to, not a GPS time + 9 h"
has "$r/run/commands.log" "hwclock -wu"
[ "$(head -c1 "$r/sys/devices/platform/report/gps")" = 0 ] || fail "report node not told of the fix"
echo "PASS"
