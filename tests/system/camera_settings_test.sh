#!/usr/bin/env bash
# The camera settings as the recorder records them, from the saved settings record (the
# screens' save writes it; the recorder start sends it), two boards at once:
# - f_frame 0: 75 s of driving give a first normal file and the next one, both recorded with
#   the front encoder at 15 fps and the rear one at 30;
# - park_r_rec 0 with the ignition off: parking files of the front camera only, named _c1
#   (the rear camera is switched off, so it no longer answers its check).
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp camset

fps=$tmp/fps park=$tmp/park
# A first start writes the settings record with its defaults.
"$src/board/run" --root "$fps" --seconds 6 >"$tmp/first.out" 2>&1 ||
  { cat "$tmp/first.out" >&2; fail "first start failed"; }
cfg=/mnt/SD0/Configs/sysenv.cfg
[ -s "$fps$cfg" ] || fail "no settings record after the first start"
"$src/board/mkroot" "$park" >/dev/null
mkdir -p "$park/mnt/SD0/Configs"
cp "$fps$cfg" "$park$cfg"
rm -rf "$fps/mnt/SD0/normal"/*
# set FILE FIELD_OFFSET VALUE: one 32-bit field of the record (after its 4-byte magic).
set_field() {
  python3 -c 'import struct, sys
p, off, v = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
b = bytearray(open(p, "rb").read()); struct.pack_into("<i", b, 4 + off, v); open(p, "wb").write(b)' "$@"
}
set_field "$fps$cfg" 24 0    # f_frame
set_field "$park$cfg" 128 0  # park_r_rec

printf 'at 0s speed 60\n' >"$tmp/drive.scn"
printf 'at 0s ignition off\nat 0s speed 0\n' >"$tmp/park.scn"
"$src/board/run" --root "$fps" --scenario "$tmp/drive.scn" --seconds 80 >"$tmp/fps.out" 2>&1 &
a=$!
# The parked board runs until its first parking file holds 5 s of front frames (the start,
# the ignition's debounce and the switch to parking take longer on a busy machine), at most
# 110 s; then it is ended as the UI ends it, which closes the file.
"$src/board/run" --root "$park" --scenario "$tmp/park.scn" --seconds 110 >"$tmp/park.out" 2>&1 &
b=$!
parked_frames() {
  local f
  f=$(ls "$park/mnt/SD0/parking"/*.avi 2>/dev/null | head -1)
  [ -n "$f" ] && python3 - "$src/tests/system" "$f" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from recording_times import camera_times
front, _ = camera_times(sys.argv[2])
sys.exit(not (len(front) > 1 and front[-1] - front[0] >= 5))
PY
}
wait_until 110 parked_frames || true
kill -TERM "$b" 2>/dev/null || true
wait "$a" || { cat "$tmp/fps.out" >&2; fail "board/run driving failed"; }
wait "$b" || { cat "$tmp/park.out" >&2; fail "board/run parked failed"; }

# streams FILE: "codec_type,width,height,rate" lines of the video streams.
streams() {
  ffprobe -v error -select_streams v -show_entries stream=codec_type,width,height,r_frame_rate \
    -of csv=p=0 "$1"
}
mapfile -t normal < <(ls "$fps/mnt/SD0/normal"/*.avi 2>/dev/null)
[ "${#normal[@]}" -ge 2 ] || fail "75 s of driving gave ${#normal[@]} normal files"
# The first two files hold a 720p and a D1 stream.
for f in "${normal[@]:0:2}"; do
  s=$(streams "$f")
  grep -q '^video,1280,720,' <<<"$s" && grep -q '^video,720,480,' <<<"$s" || fail "streams of $(basename "$f"): $s"
  echo "$(basename "$f"): $(python3 "$src/tests/system/recording_times.py" --rates "$f")"
done
# Every start of the recorder gave its encoders 15 fps in front and 30 behind. (The rate of
# the frames as recorded is the capture's pace on this machine: a busy one makes it lower, so
# it is shown, not checked.)
enc=$(grep -aoE "enc\[[01]\]: res:[0-9x]+, fps:[0-9]+" "$(recorder_log "$fps")" | sort -u | tr '\n' ' ')
[ "$enc" = "enc[0]: res:1280x720, fps:15 enc[1]: res:720x480, fps:30 " ] ||
  fail "the encoders with the 15 fps setting: $enc"
echo "normal files at 15 fps front: ${#normal[@]}"

mapfile -t parked < <(ls "$park/mnt/SD0/parking"/* 2>/dev/null)
[ "${#parked[@]}" -ge 1 ] || fail "no parking file with the ignition off"
for f in "${parked[@]}"; do
  case $(basename "$f") in *_c1_parking.avi) ;; *) fail "parking file $(basename "$f") is not front-only" ;; esac
  s=$(streams "$f")
  [ "$(wc -l <<<"$s")" -eq 1 ] && grep -q '^video,1280,720,' <<<"$s" ||
    fail "parking file $(basename "$f") holds: $s"
done
grep -q 'rear camera: power off' "$park/run/boardd.log" || fail "the rear camera was not switched off"
echo PASS
