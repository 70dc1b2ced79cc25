#!/usr/bin/env bash
# The scenario's shock and manual key reach the recorder: road vibration never counts as a
# shock, the impact does once, and the manual key is taken.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp events

cat > "$tmp/drive.scn" <<'SCN'
at 0s speed 90
at 15s impact 2.5g
at 17s manual-event
SCN
"$src/board/run" --root "$tmp/root" --scenario "$tmp/drive.scn" --seconds 20 >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" >&2; fail "board/run failed"; }
r=$tmp/root
log=$r/run/dravix.log
grep -aqF "gsensor: impact 2.50g on x" "$r/run/boardd.log" || fail "boardd did not play the impact"
n=$(grep -ac "Gsensor Triggered" "$log" || true)
[ "$n" = 1 ] || { grep -a -i gsensor "$log" >&2; fail "$n shocks seen, not 1"; }
grep -aqF "MSG_EVENT_GSENSOR_ON" "$log" || fail "the shock did not reach the event manager"
grep -aqF "sent 2026 0 (manual key)" "$r/run/uipeer.log" || fail "the peer did not press the key"
grep -aqF -- "------------- Short KEY ---------------" "$log" || fail "the manual key was not taken"
# board/run told the user as it happened.
for what in "shock detected" "event started: recording event/" "manual event key" \
            "recording opened: normal/"; do
  grep -qF "$what" "$tmp/out" || { cat "$tmp/out" >&2; fail "board/run did not say '$what'"; }
done
echo "PASS"
