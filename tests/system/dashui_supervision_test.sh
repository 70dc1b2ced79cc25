#!/usr/bin/env bash
# dashui supervises the recorder it started: a recorder killed outright is logged with its
# signal, 5 s later "Dravix Process Died", and the board is rebooted.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp superv

r=$tmp/root
"$src/board/run" --root "$r" --seconds 20 >"$tmp/out" 2>&1 &
run=$!
rec_ready() { [ -s "$r/run/dravix.pid" ] && grep -qF "MSG_UI_REC_READY" "$r/run/dashui.log" 2>/dev/null; }
wait_until 60 rec_ready || true
[ -s "$r/run/dravix.pid" ] || { kill "$run" 2>/dev/null; fail "no recorder pid from dashui"; }
kill -9 "$(cat "$r/run/dravix.pid")"
wait_until 30 grep -qx "reboot" "$r/run/commands.log" 2>/dev/null || true
wait "$run" || { cat "$tmp/out" >&2; fail "board/run failed"; }
log=$(sed 's/\x1b\[[0-9;]*m//g' "$r/run/dashui.log")
grep -qF "child process exited due to signal 9" <<<"$log" || fail "the recorder's end is not logged"
grep -qF "Dravix Process Died" <<<"$log" || fail "no 'Dravix Process Died'"
grep -qx "reboot" "$r/run/commands.log" || fail "no reboot after the recorder died"
# The dispatcher reached the recorder's notices before: the link worked.
grep -qF "MSG_UI_SWITCH_NOR_CFM" <<<"$log" || fail "no driving notice came through"
grep -qF "dashui powered off (supply cut after: no dravix running)" "$tmp/out" ||
  { cat "$tmp/out" >&2; fail "the run did not end as the board does"; }
echo PASS
