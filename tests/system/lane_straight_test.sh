#!/usr/bin/env bash
# Two minutes of straight driving at 90 km/h with the lane-departure warning on give no
# warning; a drift at the end still does (the warning was watching). The scenario's clock
# runs twice as fast, and the cameras' road with it: faster, a drift would cross the lane
# between two of the pictures a busy machine analyses, which no car does.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp lane

cat > "$tmp/straight.scn" <<'SCN'
at 0s speed 90
at 0s ldws on
at 122s scene lane-drift-right
SCN
rc=0
"$src/board/run" --root "$tmp/root" --scenario "$tmp/straight.scn" --clock-factor 2 \
  --seconds 67 >"$tmp/out" 2>&1 || rc=$?
r=$tmp/root
grep -aqF "scene lane-drift-right" "$r/run/boardd.log" || fail "the scenario did not reach its drift"
n=$(sed -n 's/^recv \(7013 [0-9]*\).*/\1/p' "$r/run/uipeer.log" | tr '\n' ' ')
[ "$n" = "7013 2 " ] || { cat "$tmp/out" >&2; fail "two minutes straight, then a drift right: the UI got '$n'"; }
[ "$rc" = 0 ] || { cat "$tmp/out" >&2; fail "board/run failed"; }
echo "PASS"
