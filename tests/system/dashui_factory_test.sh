#!/usr/bin/env bash
# With the factory marker on the card dashui builds only the factory test screen: no system
# controller, no rear-camera boot frames, no recorder.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp factory

r=$tmp/root
"$src/board/mkroot" "$r" >/dev/null
: > "$r/mnt/SD0/PRODUCT.log"
"$src/board/run" --root "$r" --seconds 6 >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "board/run failed"; }
grep -qF "dashui powered off (supply cut after: no dravix running)" "$tmp/out" ||
  { cat "$tmp/out" >&2; fail "a recorder ran in factory mode"; }
log=$(sed 's/\x1b\[[0-9;]*m//g' "$r/run/dashui.log")
grep -qF "ProductCtrl" <<<"$log" || fail "the factory screen was not shown"
! grep -qE "SysCtrl|SystemMsgQ|boot frames|Dravix Process Died" <<<"$log" ||
  fail "the normal road ran in factory mode"
echo PASS
