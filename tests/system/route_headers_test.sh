#!/usr/bin/env bash
# The recordings' frame headers carry the simulated route: the speed in km/h as it changes,
# the position along a route in the southern and western hemispheres, and an empty GPS block
# once the fix is lost, by void reports or by a receiver that falls silent
# (route_headers.py checks them against the scenario and boardd's reports).
set -euo pipefail
export ZR_UI=dashui  # the product: dashui starts and closes the recorder
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp route

cat > "$tmp/route.scn" <<'SCN'
at 0s route -34.6000,-58.4000 -34.6000,-58.3000
at 0s speed 0
at 8s speed 80
at 16s speed 30
at 20s gps nofix
at 25s gps fix
at 30s gps disconnect
SCN

# The header's GPS time is mktime of the receiver's UTC fields: the board's zone is UTC.
TZ=UTC "$src/board/run" --root "$tmp/root" --scenario "$tmp/route.scn" --seconds 48 --headless \
  >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "board/run failed"; }
r=$tmp/root
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }

mapfile -t files < <(find "$r/mnt/SD0/normal" -name '*.avi' | sort)
[ "${#files[@]}" -gt 0 ] || fail "no normal recording"
python3 "$src/tests/system/route_headers.py" "$tmp/route.scn" "$r/run/boardd.log" "${files[@]}" ||
  { grep -a "GPS :" "$(recorder_log "$r")" >&2 || true; fail "frame headers do not follow the route"; }
echo "PASS"
