#!/usr/bin/env bash
# The camera settings as the recorder records them, from the saved settings record (the
# screens' save writes it; the recorder start sends it), two boards at once:
# - f_frame 0: 75 s of driving give a first normal file and the next one, both with a front
#   stream of 15 fps (15/1 on a calm machine) and a rear one of 30;
# - park_r_rec 0 with the ignition off: parking files of the front camera only, named _c1
#   (the rear camera is switched off, so it no longer answers its check).
set -euo pipefail
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
tmp=$(mktemp -d /tmp/zr-camset-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export ZR_UI=dashui
. "$src/tests/system/lib.sh"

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
"$src/board/run" --root "$park" --scenario "$tmp/park.scn" --seconds 45 >"$tmp/park.out" 2>&1 &
b=$!
wait "$a" || { cat "$tmp/fps.out" >&2; fail "board/run driving failed"; }
wait "$b" || { cat "$tmp/park.out" >&2; fail "board/run parked failed"; }

# streams FILE: "codec_type,width,height,rate" lines of the video streams.
streams() {
  ffprobe -v error -select_streams v -show_entries stream=codec_type,width,height,r_frame_rate \
    -of csv=p=0 "$1"
}
mapfile -t normal < <(ls "$fps/mnt/SD0/normal"/*.avi 2>/dev/null)
[ "${#normal[@]}" -ge 2 ] || fail "75 s of driving gave ${#normal[@]} normal files"
# The front frames of the first two files are 15 a second (from the median step between their
# recorded times, within 1.5), the rear's 30, which the setting left alone.
for f in "${normal[@]:0:2}"; do
  s=$(streams "$f")
  grep -q '^video,1280,720,' <<<"$s" && grep -q '^video,720,480,' <<<"$s" || fail "streams of $(basename "$f"): $s"
  rates=$(python3 "$src/tests/system/recording_times.py" --rates 15 30 "$f") ||
    fail "frame rates of $(basename "$f"): $rates"
  echo "$(basename "$f"): $rates"
done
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
