#!/usr/bin/env bash
# Three minutes of driving on a card with a small normal region: consecutive normal files of
# about 60 s that follow each other frame for frame, final names the disk manager and the
# recordings browser both accept, two video streams, audio and data in each; the oldest file
# goes when the region is full, recording never stops, myfolder is left alone.
set -euo pipefail
export ZR_UI=dashui  # the product: dashui starts and closes the recorder
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp loop

r=$tmp/root
"$src/board/mkroot" "$r" >/dev/null
sd=$r/mnt/SD0
mkdir -p "$sd/myfolder"
# 32 KiB clusters; the normal region holds 10 MiB of margin and about 77 MB of recordings:
# about two and a half minutes of two cameras, so the run surely fills it (however well the
# picture compresses) and the oldest file goes.
cat > "$sd/.fat_regions" <<'T'
cluster 32768
CFT 2 65
NOR 66 2766
PRK 2767 11166
EVT 11167 15166
USR 15167 16166
KEP 16167 16198
LOG 16199 16262
T
head -c 3000000 /dev/urandom > "$sd/myfolder/kept.avi"  # far over its 1 MiB region
kept_sum=$(md5sum < "$sd/myfolder/kept.avi")
printf 'at 0s scene road\nat 0s speed 60\n' > "$tmp/drive.scn"
# The run lasts until the region has filled and its oldest file went, and into one more file
# after that (a busy machine encodes less each second); --seconds only bounds it.
run=
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds 480 >"$tmp/out" 2>&1 &
run=$!
log=$(recorder_log "$r")
trims() { grep -ac "FILE  Removed\] $sd/normal/" "$log" 2>/dev/null || true; }
opens() { grep -ac "NOR FILE  OPEN\]" "$log" 2>/dev/null || true; }
over() { ! kill -0 "$run" 2>/dev/null; }
wait_until 420 eval '[ "$(trims)" -ge 1 ] || over' || true
at_trim=$(opens)
wait_until 90 eval '[ "$(opens)" -gt "$at_trim" ] || over' || true
# Some seconds into that file: one cut off at once is too short to keep.
wait_until 15 over || true
over && { cat "$tmp/out" >&2; fail "the run ended by itself"; }
kill -TERM "$run"
wait "$run" || { cat "$tmp/out" >&2; fail "board/run failed"; }
run=
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }

disk_re='^[0-9]{4}+-[0-9]{2}+-[0-9]{2}+-[0-9]{2}+h-[0-9]{2}+m-[0-9]{2}+s_c[0-9]{1}_normal.avi$'
browser_re='^[0-9]{4}+-[0-9]{2}+-[0-9]{2}+-[0-9]{2}+h-[0-9]{2}+m-[0-9]{2}+s_c[0-9]_(event|normal|parking|motion|manual|myevent|mynormal|myparking|mymanual).[A-Z]{2}[A-Z0-9]{1}$'
mapfile -t files < <(cd "$sd/normal" && ls)
[ "${#files[@]}" -ge 2 ] || { ls -l "$sd/normal" >&2; fail "too few normal files"; }
for f in "${files[@]}"; do
  echo "$f" | grep -Eqi "$disk_re" || fail "$f: not a final normal name"
  echo "$f" | grep -Eqi "$browser_re" || fail "$f: the browser would not list it"
  streams=$(ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 \
    "$sd/normal/$f" | tr '\n' ' ')
  [ "$streams" = "h264,video h264,video pcm_s16le,audio unknown,data " ] ||
    fail "$f: streams $streams"
done
python3 "$src/tests/system/recording_times.py" --check-chain 30 "$sd"/normal/*.avi |
  tee "$tmp/chain" || fail "the files do not follow each other"
# All but the last (cut by the end of the run) are about 60 s long. A file starts and ends at a
# group of pictures (30 frames): where a busy machine delivered fewer frames, a group lasts
# longer, and the file may be short or long by up to one group at the file's own rate.
head -n -1 "$tmp/chain" | awk '{ split($2, n, "="); split($5, s, "=")
    slack = 30 * s[2] / n[2] - 0.5; if (slack < 0) slack = 0
    if (s[2] < 59.5 - slack || s[2] > 61.5 + slack) { print "too short or long: " $0; bad = 1 } }
  END { exit bad }' || fail "a file is not about 60 s long"

# Each whole file's audio track lasts as long as its front video.
for f in "${files[@]:0:${#files[@]}-1}"; do
  samples=$(ffprobe -v error -select_streams a:0 -show_entries stream=nb_frames -of csv=p=0 \
    "$sd/normal/$f")
  video=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 \
    "$sd/normal/$f")
  python3 -c "import sys; sys.exit(abs($samples / 22050 - $video) > 1.0)" ||
    fail "$f: $samples audio samples for $video s of video"
done

# The region filled: the oldest went first and recording went on.
grep -q "FILE  Removed\] $sd/normal/" "$log" || fail "nothing was trimmed"
removed=$(grep -o "FILE  Removed\] $sd/normal/[^ ]*" "$log" | sed 's|.*/||' | sort | tail -1)
[[ "$removed" < "${files[0]}" ]] || fail "$removed went after a newer file"
first=$(grep -o "NOR FILE  OPEN\] [^ ]*" "$log" | head -1 | sed 's|.*/||')
[ "${first/-normal/_normal}" != "${files[0]}" ] || fail "the first file was not trimmed"
last_end=$(tail -1 "$tmp/chain" | sed 's/.*last=\([0-9.]*\).*/\1/')
start=$(head -1 "$tmp/chain" | sed 's/.*first=\([0-9.]*\).*/\1/')
# From the first kept file's start to the end of the run: no stop on the way.
python3 -c "import sys; sys.exit(not ($last_end - $start > 100))" || fail "recording stopped early"
[ "$(md5sum < "$sd/myfolder/kept.avi")" = "$kept_sum" ] || fail "myfolder was touched"
echo "PASS"
