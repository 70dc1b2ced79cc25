#!/usr/bin/env bash
# Start to the first recorded frame on the simulated board: dashui against the scripted UI
# peer. Each run is a fresh board root; the figure is the time from the launcher's start to
# the first front-camera frame of the first normal recording (its frame header's time).
#   bench/ui_start.sh [RUNS]   (default 3 per UI)
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-3}
tmp=$(mktemp -d /tmp/zr-uistart-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
for ui in peer dashui; do
  for i in $(seq "$runs"); do
    r=$tmp/$ui-$i
    t0=$(date +%s.%N)
    ZR_UI=$ui "$src/board/run" --root "$r" --seconds 12 >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; exit 1; }
    f=$(find "$r/mnt/SD0/normal" -name '*.avi' | sort | head -n1)
    [ -n "$f" ] || { echo "$ui: no recording" >&2; exit 1; }
    first=$(python3 "$src/tests/system/recording_times.py" "$f" | sed 's/.*first=\([0-9.]*\).*/\1/')
    python3 -c "print('$ui run $i: first frame %.3f s after the start' % ($first - $t0))"
  done
done
