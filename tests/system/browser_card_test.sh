#!/usr/bin/env bash
# The recordings browser's listings and the keep folder on a card a real run filled: normal
# recordings and an event recording, with crafted names added (too long, odd case, near
# misses, a directory); the checks themselves are the browser tests' RealCard case.
set -euo pipefail
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
build=${ZR_BUILD_DIR:-$src/build}
tmp=$(mktemp -d /tmp/zr-browse-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/system/lib.sh"
printf 'at 0s scene road\nat 0s speed 60\nat 12s impact 2.5g\n' >"$tmp/drive.scn"
r=$tmp/root
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" \
  --seconds 45 --headless >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "recording run failed"; }
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }
n=$r/mnt/SD0/normal
for name in \
  "2014-01-02-03h-04m-05s_c2_normal.AVI" "2014-01-02-03h-04m-05s_c1-normal.avi" \
  "14-01-02-03h-04m-05s_c2_normal.avi" "2014-01-02-03-04-05_c2_normal.avi" \
  "20142014-01-02-03h-04m-05s_c2_normal.avi" "$(printf '2%.0s' $(seq 120))-01-02-03h-04m-05s_c2_normal.avi" \
  "2014-01-02-03h-04m-05s_c2_Normal.Avi" "notes.txt"; do
  : >"$n/$name"
done
mkdir -p "$n/2013-01-02-03h-04m-05s_c2_normal.avi"
ZR_BROWSE_CARD=$r "$build/ui/src/dashui_screens_browser_tests" --gtest_filter='RealCard.*' \
  >"$tmp/check" 2>&1 || { cat "$tmp/check" >&2; fail "listing or keep check failed"; }
grep -q "\[  PASSED  \] 1 test" "$tmp/check" || { cat "$tmp/check" >&2; fail "the check did not run"; }
echo "listings and a kept recording on a card of $(ls "$n" | wc -l) normal entries; PASS"
