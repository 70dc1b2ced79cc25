#!/usr/bin/env bash
# A card that fills up while recording (more data on it than its folders' shares allow for):
# the recorder keeps running, leaves no empty files behind, and the recording it could not
# finish is still whole and plays at the rate it was recorded at.
set -euo pipefail
export ZR_UI=dashui  # the product: dashui starts and closes the recorder
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The small card is a tmpfs, mounted in a private mount namespace.
if [ -z "${ZR_FULL_CARD_NS:-}" ]; then
  export ZR_FULL_CARD_NS=1
  for ns in "--mount" "--user --map-root-user --mount"; do
    # shellcheck disable=SC2086
    if unshare $ns mount -t tmpfs tmpfs /mnt 2>/dev/null; then
      exec unshare $ns bash "${BASH_SOURCE[0]}"
    fi
  done
  echo "SKIP: no mount namespace here for a small card"
  exit 0
fi

scenario_tmp full
trap 'stop_run; umount "$tmp/root/mnt/SD0" 2>/dev/null || true; scenario_cleanup' EXIT
r=$tmp/root
"$src/board/mkroot" "$r" >/dev/null
mount -t tmpfs -o size=12m tmpfs "$r/mnt/SD0"
echo "at 0s speed 60" >"$tmp/drive.scn"  # a moving picture: a standing car's compresses too well
# The run lasts until the card has filled up (a busy machine encodes less each second) and a
# little after; --seconds only bounds it.
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds 300 >"$tmp/out" 2>&1 &
run=$!
log=$(recorder_log "$r")
opens() { grep -ac '\[AVI OPEN\]' "$log" 2>/dev/null || true; }
full() { grep -aqE "AVI WRITE FRAME FAIL|the card refused a write" "$log" 2>/dev/null; }
over() { ! kill -0 "$run" 2>/dev/null; }
wait_until 240 eval 'full || over' || true
full || { cat "$tmp/out" >&2; fail "the card never filled up"; }
# A few more key frames on the full card (each one tries a new file), then the end.
at_full=$(opens)
wait_until 15 eval '[ "$(opens)" -ge $((at_full + 3)) ] || over' || true
over && { cat "$tmp/out" >&2; fail "the run ended by itself"; }
kill -TERM "$run"
wait "$run" || { cat "$tmp/out" >&2; fail "board/run failed"; }
run=
recorder_closed "$tmp/out" || { cat "$tmp/out" >&2; fail "recorder not closed"; }

files=$(find "$r/mnt/SD0" -type f -name '*.avi')
empty=$(find "$r/mnt/SD0" -type f -name '*.avi' -size -2049c)
[ -z "$empty" ] || fail "files without a recording: $empty"
[ "$(grep -c . <<<"$files")" = 1 ] || fail "recordings: '$files'"
f=$files
[[ $(basename "$f") =~ _c2_normal\.avi$ ]] || fail "not handed over under its final name: $f"
check_two_camera_recording "$f"
# Whole: every frame decodes; and its length is the time its frames were taken over, not the
# time the recorder went on trying to write.
ffmpeg -v error -xerror -i "$f" -map 0:v:0 -f null - 2>"$tmp/decode" || fail "decode: $(cat "$tmp/decode")"
span=$(python3 "$src/tests/system/recording_times.py" "$f" | sed -n 's/.* span=\([0-9.]*\)$/\1/p')
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
python3 -c "import sys; s, d = map(float, sys.argv[1:]); sys.exit(not (s > 5 and abs(d - s) < 1))" \
  "$span" "$duration" || fail "plays $duration s, its frames span $span s"
echo "kept $span s of frames, plays $duration s; PASS"
