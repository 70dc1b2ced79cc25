# Shared by the end-to-end scenarios: sourced, not run. A scenario opens with
#   set -euo pipefail
#   export ZR_UI=dashui          # only when it chooses the UI
#   . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#   scenario_tmp NAME            # when it needs a temporary directory
# and finds the tree in $src.

fail() { echo "FAIL: $*" >&2; exit 1; }

src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}

# $tmp: a fresh /tmp/zr-NAME-XXXXXX, removed at the exit (kept when ZR_KEEP is set, and when
# the scenario fails: its runs' logs say why). A background board/run whose pid the scenario
# keeps in $run is stopped first.
run=""
scenario_tmp() {
  tmp=$(mktemp -d "/tmp/zr-$1-XXXXXX")
  trap scenario_cleanup EXIT
}
scenario_cleanup() {
  local rc=$?
  stop_run
  if [ "$rc" != 0 ]; then
    echo "the scenario's files are kept in $tmp" >&2
  elif [ -z "${ZR_KEEP:-}" ]; then
    rm -rf "$tmp" || true
  fi
}
stop_run() {
  if [ -n "$run" ]; then
    kill "$run" 2>/dev/null || true
    wait "$run" 2>/dev/null || true
  fi
}

# Runs CMD... every 0.1 s until it succeeds or SECS seconds have passed (then fails, after a
# last try). The bound is time, not a number of turns: a busy machine stretches every turn.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || { "$@"; return; }
    sleep 0.1
  done
}

# board/run runs dashui by default; a scenario that checks the scripted peer's doings (or
# rules dashui does not have yet: ignition, power) keeps the peer unless it chose otherwise.
export ZR_UI=${ZR_UI:-peer}

# The recorder of board ROOT, run with the UI peer, has applied the UI's settings.
peer_ready() {
  [ -s "$1/run/dravix.pid" ] && grep -qF "(settings complete)" "$1/run/uipeer.log" 2>/dev/null
}

# Where the recorder's lines are: dashui's log (its child writes there) or the recorder's own.
recorder_log() {
  if [ "$ZR_UI" = dashui ]; then echo "$1/run/dashui.log"; else echo "$1/run/dravix.log"; fi
}

# board/run on ROOT playing SCENARIO for SECONDS, its output in $tmp/out; fails with it.
run_board() {
  "$src/board/run" --root "$1" --scenario "$2" --seconds "$3" >"$tmp/out" 2>&1 ||
    { cat "$tmp/out" >&2; fail "board/run failed"; }
}

# The launcher's line that the recorder closed its files, by the UI that ran it.
recorder_closed() {
  grep -qE "dravix exited \(status 0\)|dashui powered off \(supply cut after: dravix closed\)" "$1"
}

# Seconds since the epoch at which a recording's name says it starts.
name_secs() {
  local b
  b=$(basename "$1")
  b=${b%%_c[0-9]*}
  date -d "${b:0:10} ${b:11:2}:${b:15:2}:${b:19:2}" +%s
}

# A two-camera recording with its sound, read by ffprobe without a complaint. Arguments: the
# file, then the run's other recordings (optional: the rear's loss at the file's start is then
# measured against the rear group that was being dropped).
check_two_camera_recording() {
  local f=$1 errf streams err
  errf=$(mktemp)
  streams=$(ffprobe -v error -show_entries stream=codec_type,codec_name,width,height \
            -of csv=p=0 "$f" 2>"$errf") || { err=$(cat "$errf"); rm -f "$errf"; fail "ffprobe failed on $f: $err"; }
  err=$(cat "$errf"); rm -f "$errf"
  [ -z "$err" ] || fail "ffprobe complains about $f: $err"
  grep -qx 'h264,video,1280,720' <<<"$streams" || fail "front camera in $f: $streams"
  grep -qx 'h264,video,720,480' <<<"$streams" || fail "rear camera in $f: $streams"
  grep -q '^pcm_s16le,audio' <<<"$streams" || fail "sound in $f: $streams"
  # Both cameras recorded, not only declared: the rear camera's frames at 10 fps or more, and
  # spanning the front's time within 2 s, or but for what the writers' rules drop at a file
  # change (one rear group of pictures, which a busy machine's slow rear capture stretches;
  # measured in recorded times, from the rear's key frames in the run's other files when they
  # are given, see recording_times.py --rear-loss).
  local spans loss
  spans=$(python3 "$(dirname "${BASH_SOURCE[0]}")/recording_times.py" --cameras "$f")
  python3 -c '
import sys
w = sys.argv[1].replace("=", " ").split()
fn, fs, rn, rs = int(w[1]), float(w[2]), int(w[4]), float(w[5])
sys.exit(not (fn > 0 and rn >= 10 * rs))' "$spans" ||
    fail "rear camera not recorded alongside the front in $f: $spans"
  python3 -c '
import sys
w = sys.argv[1].replace("=", " ").split()
sys.exit(not float(w[5]) >= float(w[2]) - 2)' "$spans" && return 0
  loss=$(python3 "$(dirname "${BASH_SOURCE[0]}")/recording_times.py" --rear-loss "$f" "${@:2}") ||
    fail "rear camera not recorded alongside the front in $f: $spans: $loss"
}

# The scenario's start, in seconds since the epoch, from boardd's log.
board_started() {
  local s
  s=$(sed -n 's/.*boardd: started at \([0-9]*\) .*/\1/p' "$1/run/boardd.log")
  [ -n "$s" ] || fail "no start time in $1/run/boardd.log"
  echo "$s"
}

# dashui's settings file on the card of ROOT, written with its defaults by a first start, which
# ends once the file is there (a busy machine starts the UI late).
make_settings_file() {
  local root=$1 cfg=$1/mnt/SD0/Configs/sysenv.cfg first
  settings_written() { [ "$(stat -c %s "$1" 2>/dev/null)" = 236 ]; }
  ZR_UI=dashui "$(dirname "${BASH_SOURCE[0]}")/../../board/run" --root "$root" --seconds 90 >"$root.first.out" 2>&1 &
  first=$!
  wait_until 90 settings_written "$cfg" || true
  kill -TERM "$first" 2>/dev/null || true
  wait "$first" || { cat "$root.first.out" >&2; fail "the first start failed"; }
  settings_written "$cfg" || fail "no settings file after the first start"
}

# Sets word N (from 0, after the 4-byte magic) of the settings file of ROOT to VALUE.
set_settings_word() {
  python3 - "$1/mnt/SD0/Configs/sysenv.cfg" "$2" "$3" <<'PY'
import struct, sys
path, word, value = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
b = bytearray(open(path, "rb").read())
struct.pack_into("<i", b, 4 + 4 * word, value)
open(path, "wb").write(b)
PY
}

# The scenario's taps in order, as boardd made them ("NAME +") or found nothing to tap
# ("NAME -"), on one line.
board_taps() {
  grep -aoE "touch: [a-z_0-9]+ (at|is not on the screen)" "$1/run/boardd.log" |
    sed 's/touch: //; s/ at$/ +/; s/ is not on the screen$/ -/' | tr '\n' ' '
}

# Sends one command to the recorder of ROOT as the UI does (ui_send.py CODE [TEXT] [VALUE]),
# from inside the board's IPC namespace; its complaint is in $tmp/send.err.
recorder_send() {
  local pid
  pid=$(cat "$1/run/dravix.pid")
  shift
  nsenter --ipc -t "$pid" python3 "$src/tests/system/ui_send.py" "$@" 2>"$tmp/send.err" ||
    nsenter --user --preserve-credentials --ipc -t "$pid" python3 "$src/tests/system/ui_send.py" \
      "$@" 2>>"$tmp/send.err"
}
