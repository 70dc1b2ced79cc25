# Shared by the UI power scenarios (sourced after lib.sh): dashui on the simulated board.

# The UI's event log on the card, every file, colour codes and blank lines dropped.
card_log() { cat "$1"/mnt/SD0/log/*.log 2>/dev/null | grep -av '^$' || true; }

# dashui's console log without its colour codes.
ui_log() { sed 's/\x1b\[[0-9;]*m//g; s/\r$//' "$1/run/dashui.log"; }

# Waits (up to $2 tenths of a second) until the UI shows the dialog window $3, then saves the
# LCD image as $4, again while the window shows (for at most 10 s) until the command $5, given
# the image, holds: the LCD takes the popup's refresh some frames later. False when the window
# never showed.
snapshot_when_shown() {
  local r=$1 tenths=$2 name=$3 out=$4 check=${5:-} end
  shown() { grep -q "^window $name " "$r/run/ui_tree.txt" 2>/dev/null; }
  wait_until $((tenths / 10)) shown || return 1
  end=$((SECONDS + 10))
  while "$src/board/snapshot" "$r" "$out"; do
    { [ -z "$check" ] || "$check" "$out"; } && return 0
    { [ "$SECONDS" -lt "$end" ] && shown; } || return 0
    sleep 0.1
  done
  return 1
}

# True when the LCD image $1 shows the popup picture $2 at its dialog place (x y of the
# popup window): the pictures match within the blending's tolerance.
shows_popup() {
  local shot=$1 picture=$2 x=$3 y=$4 size diff
  size=$(identify -format '%wx%h' "$picture")
  convert "$shot" -crop "$size+$x+$y" +repage "$shot.crop.png"
  convert "$picture" -background black -flatten "$shot.picture.png"
  diff=$(compare -metric AE -fuzz 15% "$shot.crop.png" "$shot.picture.png" null: 2>&1 || true)
  # The rounded corners show the video behind them: a few per cent of the pixels.
  python3 -c "import sys; w, h = map(int, sys.argv[2].split('x')); sys.exit(not float(sys.argv[1]) < 0.05 * w * h)" \
    "${diff%% *}" "$size"
}

# Every recording on the card has its final name and reads cleanly; the number of them.
check_final_recordings() {
  local r=$1 n=0 f
  [ -z "$(find "$r/mnt/SD0" -name '*-normal.avi' -o -name '*-event.avi' -o -name '*-parking.avi')" ] ||
    fail "a recording kept its open name: $(find "$r/mnt/SD0" -name '*-*.avi' | grep -E -- '-(normal|event|parking)\.avi')"
  while read -r f; do
    check_two_camera_recording "$f"
    n=$((n + 1))
  done < <(find "$r/mnt/SD0" -name '*.avi' | sort)
  echo "$n"
}

# Runs the scenario $2 on a fresh board root $1 for at most $3 s; with $4 and $5 it saves the LCD
# image as $5 while the dialog window $4 shows (once the command $6 holds for it, when given).
# The run must end with the board switched off.
run_to_power_off() {
  local r=$1 scn=$2 seconds=$3 popup=${4:-} shot=${5:-} check=${6:-} run
  "$src/board/run" --root "$r" --scenario "$scn" --seconds "$seconds" --headless >"$r.out" 2>&1 &
  run=$!
  if [ -n "$popup" ] && ! snapshot_when_shown "$r" $((seconds * 10)) "$popup" "$shot" "$check"; then
    kill "$run" 2>/dev/null; wait "$run" 2>/dev/null
    fail "no $popup shown"
  fi
  wait "$run" || { cat "$r.out" >&2; fail "board/run failed"; }
  grep -qF "run ended:    board switched off" "$r.out" || { cat "$r.out" >&2; fail "not powered off"; }
}

# How many times the prompt $2 (raw 16-bit PCM) was played into the speaker's WAV $1: the
# board's mixer scales the samples, so a stretch of the prompt is matched up to one gain.
count_prompt() {
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
wav = open(sys.argv[1], "rb").read()[44:] if os.path.exists(sys.argv[1]) else b""
pcm = open(sys.argv[2], "rb").read()
w = struct.unpack("<%dh" % (len(wav) // 2), wav[: len(wav) // 2 * 2])
p = struct.unpack("<%dh" % (len(pcm) // 2), pcm[: len(pcm) // 2 * 2])
# From the middle: prompts may share their opening chime.
j = next(k for k in range(len(p) // 2, len(p)) if abs(p[k]) > 1000)
probe = p[j : j + 400]
count, k = 0, 0
while k + len(probe) <= len(w):
    if abs(w[k]) > 300 and w[k] * probe[0] > 0:
        g = w[k] / probe[0]
        if all(abs(a - g * b) <= 3 + 0.02 * abs(a) for a, b in zip(w[k : k + len(probe)], probe)):
            count += 1
            k += len(p) // 2  # the rest of this play
            continue
    k += 1
print(count)
PY
}

# How many status requests the microcontroller's stand-in logged on board ROOT $1 from scenario
# second $2 to the end of the second of the card log line $3 (its time is the board's clock,
# whole seconds): the UI checks the supply once per status frame, so its counts are counted in
# frames, however long a busy machine makes each poll.
status_requests_until() {
  python3 - "$1/run" "$2" "${3%% *}" <<'PY'
import calendar, os, re, sys, time
run, since, hms = sys.argv[1], float(sys.argv[2]), sys.argv[3]
t0_ns = int(open(os.path.join(run, "scenario.clock")).read().split()[0])
start = time.time() - (time.clock_gettime(time.CLOCK_MONOTONIC) - t0_ns / 1e9)
offset = os.path.join(run, "clock.offset")
start += int(open(offset).read()) if os.path.exists(offset) else 0  # on the board's clock
h, m, s = map(int, hms.split(":"))
day = calendar.timegm(time.gmtime(start)[:3] + (0, 0, 0))  # the board runs with TZ=UTC
at = day + h * 3600 + m * 60 + s
if at < start - 3600:
    at += 86400  # the line came after midnight
end = at + 1 - start
log = open(os.path.join(run, "boardd.log"), errors="replace").read()
print(sum(1 for t in re.findall(r"^\[\s*([\d.]+)\] micom: status request", log, re.M)
          if since < float(t) < end))
PY
}
