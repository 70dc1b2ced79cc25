#!/usr/bin/env bash
# The recorder reads the simulated GPS receiver: the fix is gained, lost and gained again, the
# report node follows, and the clock is set once per fix period in the UI's zone (83, UTC+9).
set -euo pipefail
export ZR_UI=dashui  # the product: dashui starts the recorder with the stored zone
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp gps

# The fix is lost well after the recorder has started, even on a busy machine.
cat > "$tmp/drive.scn" <<'SCN'
at 0s speed 60
at 0s gps fix
at 20s gps nofix
at 24s gps fix
SCN

start=$(date +%s)
"$src/board/run" --root "$tmp/root" --scenario "$tmp/drive.scn" --seconds 30 --headless \
  >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "board/run failed"; }
end=$(date +%s)
r=$tmp/root

log=$(recorder_log "$r")
states=$(grep -a -o -E "GPS : (NO-)?FIXED" "$log" | tr '\n' '|')
[ "$states" = "GPS : FIXED|GPS : NO-FIXED|GPS : FIXED|" ] ||
  { cat "$log" >&2; fail "fix states: $states"; }
[ "$(cat "$r/sys/devices/platform/report/gps")" = "0" ] || fail "report node not 0"

# One clock request per fix period, local time = UTC + 9 h.
[ "$(grep -c '^set ' "$r/run/clock.log")" = 2 ] || { cat "$r/run/clock.log" >&2; fail "clock"; }
while read -r _ t _; do
  grep -qE "gps: sent $((t - 32400)) A " "$r/run/boardd.log" ||
    fail "clock $t is not a GPS time of the run + 9 h"
done < "$r/run/clock.log"
[ "$(grep -c '^hwclock -wu$' "$r/run/commands.log")" = 2 ] || fail "hwclock runs"
echo "PASS"
