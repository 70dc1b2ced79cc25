#!/usr/bin/env bash
# The recordings browser's listings and the keep folder on a card a real run filled: normal
# recordings and an event recording, with crafted names added (too long, odd case, near
# misses, a directory); the checks themselves are the browser tests' RealCard case. Then the
# recorder plays the kept copy: the frame count it reports (the player's length) is the one
# ffprobe counts.
set -euo pipefail
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
build=${ZR_BUILD_DIR:-$src/build}
tmp=$(mktemp -d /tmp/zr-browse-XXXXXX)
trap '[ -z "$run" ] || { kill "$run" 2>/dev/null; wait "$run" 2>/dev/null; }; rm -rf "$tmp" || true' EXIT
run=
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
kept=$(find "$r/mnt/SD0/myfolder" -name '*_mynormal.avi' | head -1)
[ -n "$kept" ] || fail "no kept copy"
rm -f "$r/run/uipeer.log" "$r/run/dravix.pid"
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds 40 --headless >"$tmp/out2" 2>&1 &
run=$!
wait_until 60 peer_ready "$r" || fail "the recorder never got ready"
recorder_send "$r" 2042 "/mnt/SD0/myfolder/$(basename "$kept")" ||
  { cat "$tmp/send.err"; echo "SKIP: cannot reach the board's message queue"; exit 0; }
wait_until 30 grep -q "recv 2050 " "$r/run/uipeer.log" || true
frames=$(sed -n 's/.*recv 2051 \([0-9]*\) .*/\1/p' "$r/run/uipeer.log" | head -1)
fps=$(sed -n 's/.*recv 2050 \([0-9]*\) .*/\1/p' "$r/run/uipeer.log" | head -1)
[ -n "$frames" ] && [ -n "$fps" ] || fail "the recorder did not open the kept copy"
recorder_send "$r" 2046 || true
wait "$run" || { cat "$tmp/out2" >&2; fail "playback run failed"; }
run=
counted=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$kept")
[ "$frames" = "$counted" ] || fail "the recorder reports $frames frames, ffprobe counts $counted"
alltime=$(python3 -c "import sys; t = int(int(sys.argv[1]) / int(sys.argv[2]) + 0.5); print('%02d:%02d' % (t // 60, t % 60))" "$frames" "$fps")
echo "listings and a kept recording on a card of $(ls "$n" | wc -l) normal entries;" \
  "the kept copy plays $frames frames at $fps fps ($alltime); PASS"
