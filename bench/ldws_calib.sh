#!/usr/bin/env bash
# Automatic lane calibration on the simulated road at 80 km/h: the time from 7008 with 1 to the
# recorder's calibration state 240, and what the calibration screen then stores (its marks from
# the lane record, lib: ui/src/screens/ldws/calib_marks.cpp) sent as the screen sends it, read
# back in the recorder's KERU_ResetAxis line. The scripted UI peer plays the rest of the UI.
#   bench/ldws_calib.sh [RUNS]   (default 3)
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-3}
tmp=$(mktemp -d /tmp/zr-ldwscal-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
printf 'at 0s speed 80\nat 0s ldws on\n' >"$tmp/road.scn"
for i in $(seq "$runs"); do
  r=$tmp/root-$i
  ZR_UI=peer "$src/board/run" --root "$r" --scenario "$tmp/road.scn" --seconds 25 >"$tmp/out" 2>&1 &
  run=$!
  for _ in $(seq 600); do
    [ -s "$r/run/dravix.pid" ] && grep -qF "(settings complete)" "$r/run/uipeer.log" 2>/dev/null && break
    sleep 0.1
  done
  send() {
    local pid
    pid=$(cat "$r/run/dravix.pid")
    nsenter --ipc -t "$pid" python3 "$src/tests/system/ui_send.py" "$1" "" "$2" 2>/dev/null ||
      nsenter --user --preserve-credentials --ipc -t "$pid" python3 "$src/tests/system/ui_send.py" "$1" "" "$2"
  }
  sleep 3  # the lanes in view first
  t0=$(date +%s.%N)
  send 7008 1
  line=
  for _ in $(seq 600); do
    line=$(grep -a -o 'Calibration Complete: lpoint = *[0-9]* rPoint = *[0-9]*' "$r/run/dravix.log" || true)
    [ -n "$line" ] && break
    sleep 0.05
  done
  t1=$(date +%s.%N)
  [ -n "$line" ] || { kill "$run"; wait "$run" || true; echo "run $i: no completion in 30 s"; continue; }
  read -r lp rp < <(sed 's/.*lpoint = *\([0-9]*\) rPoint = *\([0-9]*\)/\1 \2/' <<<"$line")
  # The screen's marks: 2 x lane + 20 and 2 x lane - 70; stored halved, the right one + 50.
  lt=$(((2 * lp + 20) >> 1)) rt=$(((2 * rp - 70 + 50) >> 1))
  for m in "7002 3" "7010 5" "7011 5" "7003 136" "7004 206" "7005 $lt" "7006 $rt" "7007 0" "7008 0"; do
    send $m
  done
  for _ in $(seq 100); do
    grep -aq "KERU_ResetAxis: (T:136/B:206/LT:.*$lt/RT:.*$rt)" "$r/run/dravix.log" && break
    sleep 0.05
  done
  axis=$(grep -a -o 'KERU_ResetAxis: (T:[ 0-9]*/B:[ 0-9]*/LT:[ 0-9]*/RT:[ 0-9]*)' "$r/run/dravix.log" | tail -1)
  wait "$run" || true
  python3 -c "import sys; print('run %s: 7008 with 1 to state 240 in %.2f s; lanes %s/%s; stored %s/%s; recorder %s' % tuple(sys.argv[1:2] + [float(sys.argv[3]) - float(sys.argv[2])] + sys.argv[4:]))" \
    "$i" "$t0" "$t1" "$lp" "$rp" "$lt" "$rt" "$axis"
done
