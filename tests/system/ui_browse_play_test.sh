#!/usr/bin/env bash
# The recordings browser and the player in dashui, by taps: the live screen's menu opens the
# hub, `playback` (once the recorder has stopped) the browser, whose normal tab lists what a
# first run recorded; a tap on the item plays it. The played picture's burned-in stamp, read
# off the screen in the snapshots, never runs ahead of the snapshots' own times, and the
# progress bar stands where the stamp says over the length ffprobe counts; the keep button
# copies the recording whole into the keep folder; back, back and `live` bring the live view
# again.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/power_lib.sh"
scenario_tmp browse-play

r=$tmp/root
printf 'at 0s scene road\nat 0s speed 60\n' >"$tmp/drive.scn"
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds 40 --headless >"$tmp/first.out" 2>&1 ||
  { cat "$tmp/first.out" >&2; fail "the recording run failed"; }
rec=$(find "$r/mnt/SD0/normal" -name '*_normal.avi' | sort | head -1)
[ -n "$rec" ] || fail "the first run recorded nothing"

cat >"$tmp/play.scn" <<'SCN'
at 0s scene road
at 10s wait rec_icon  # the live view records: until then its buttons do nothing
at 10s tap menu
at 18s tap playback
at 21s tap play_list_n
at 23s touch 400 115        # the first item of the page: the oldest recording
at 39s tap btn_keep          # 16 s of playing: on a busy machine the first picture comes late
at 45s tap btn_back
at 48s tap back
at 51s tap live
SCN
"$src/board/run" --root "$r" --scenario "$tmp/play.scn" --seconds 59 --snapshot-every 1 \
  >"$tmp/play.out" 2>&1 || { cat "$tmp/play.out" >&2; fail "board/run failed"; }
b=$r/run/boardd.log
for w in menu playback play_list_n btn_keep btn_back back live; do
  grep -qF "touch: $w at " "$b" || { cat "$b" >&2; fail "$w was not on the screen when tapped"; }
done
ui=$(ui_log "$r")
grep -qF "MSG_UI_PLAYER_START /mnt/SD0/normal/$(basename "$rec")" <<<"$ui" ||
  fail "the recorder was not asked to play $(basename "$rec")"

# Snapshot pairs of the player: the stamp against the snapshots' times, the bar against the stamp.
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$rec")
python3 - "$src/tests/system" "$r/run/snapshots" "$(name_secs "$rec")" "$rec" "$b" <<'PY' || fail "the player's picture and bar do not follow the recording"
import datetime, os, re, subprocess, sys, time
sys.path.insert(0, sys.argv[1])
from panel_scene import read_png
from fsh_chunks import tx_chunks_at, unpack
import stamp_text as st
shots, start, rec, board_log = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
# The front camera's frames as recorded: where each ends in the file, and its time. (Their
# count over 30 fps is not the recording's length: a busy machine captures fewer.)
size = os.path.getsize(rec)
front = [(off, unpack(h)["time"]) for cid, off, h in tx_chunks_at(rec) if cid == b"03tx"]
first, last = front[0][1], front[-1][1]
glyphs = st.font()

def stamp_seconds(line):
    words = line.replace("O", "0").split()
    when = next((f"{d} {t}" for d, t in zip(words, words[1:]) if d.count("/") == 2 and t.count(":") == 2), None)
    try:
        return when and datetime.datetime.strptime(when, "%Y/%m/%d %H:%M:%S").replace(tzinfo=datetime.timezone.utc).timestamp()
    except ValueError:
        return None


def time_at(percent):
    # The recorded time of the last front frame the reader had read when it stood at that
    # percent of the file: the bar is the reader's position in the file, in whole percent.
    o, t = percent / 100.0 * size, first
    for off, when in front:
        if off > o:
            break
        t = when
    return t

def lcd_stamp(rows):
    # The played picture fills the panel: sample the 1280x720 frame's stamp cells from it.
    y = bytearray(st.W * st.H)
    for fy in range(st.Y0, st.Y0 + st.CELL):
        ly = fy * 480 // 720
        for fx in range(st.X0, st.W):
            lx = fx * 800 // 1280
            y[fy * st.W + fx] = sum(rows[ly][lx * 3:lx * 3 + 3]) // 3
    return st.read_line(y, glyphs).replace("O", "0")

def near(a, b, d=12):
    return all(abs(p - q) <= d for p, q in zip(a, b))

seen = []
for name in sorted(os.listdir(shots)):
    path = os.path.join(shots, name)
    rows = read_png(path)
    px = lambda x, y: tuple(rows[y][x * 3:x * 3 + 3])
    # The player with its bars: the top bar's red record mark, the bar's orange start.
    if not (near(px(36, 32), (231, 56, 49), 30) and near(px(43, 364), (255, 178, 0), 30)):
        continue
    words = lcd_stamp(rows).split()
    when = next((f"{d} {t}" for d, t in zip(words, words[1:]) if d.count("/") == 2 and t.count(":") == 2), None)
    if when is None:
        continue
    try:
        at = datetime.datetime.strptime(when, "%Y/%m/%d %H:%M:%S").replace(tzinfo=datetime.timezone.utc).timestamp()
    except ValueError:
        continue
    bar = 0
    while bar < 710 and near(px(42 + bar, 364), (255, 178, 0), 30):
        bar += 1
    seen.append((os.stat(path).st_mtime, at - start, bar, at))
# The stamp each front frame carries, read from the file (the stamp is drawn from its own
# clock reading and may trail the frame's recorded time by a second or more on a busy
# machine): a snapshot's stamp names the frames it can show.
# Decoded up to 3 s of recording past the last stamp seen (the snapshots show the first part).
upto = max((a for _, _, _, a in seen), default=first) + 3
count = next((i for i, (_, t) in enumerate(front) if t > upto), len(front))
rows = subprocess.run(["ffmpeg", "-v", "error", "-i", rec, "-map", "0:v:0", "-frames:v", str(count), "-vf",
                       f"crop={st.W}:{st.CELL}:0:{st.Y0}", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                      capture_output=True, check=True).stdout
shown = {}  # stamp -> (first, last) recorded time of the frames that carry it
n = st.W * st.CELL
for i in range(min(len(front), len(rows) // n)):
    y = bytearray(st.W * st.Y0) + rows[i * n:(i + 1) * n]
    at = stamp_seconds(st.read_line(y, glyphs))
    if at is not None:
        lo, hi = shown.get(at, (front[i][1], front[i][1]))
        shown[at] = (min(lo, front[i][1]), max(hi, front[i][1]))
print("player snapshots (wall, stamp - start, bar):", [(round(w, 1), s, b) for w, s, b, _ in seen])
print("bar against the picture's frames (s of recording):",
      [round(time_at((b - 2) * 100 / 710) - shown.get(a, (0, 0))[0], 2) for _, _, b, a in seen])
assert len(seen) >= 6, "too few snapshots of the player"
# The keep pauses the player while it copies: pairs from before the keep tap (boardd's log
# time of it on the scenario clock, CLOCK_MONOTONIC, brought to the snapshots' wall clock; the
# taps before it may have waited for their screens).
t0_ns, factor = open(os.path.join(shots, "../scenario.clock")).read().split()[:2]
tap = next(float(m.group(1)) for m in map(re.compile(r"\[\s*([0-9.]+)\] touch: btn_keep at ").match, open(board_log, errors="replace")) if m)
keep_at = int(t0_ns) / 1e9 + tap / float(factor) + time.time() - time.monotonic()
playing = [s[:3] for s in seen if s[0] < keep_at - 0.2]
assert len(playing) >= 6, "too few snapshots of the player before the keep"
# Never ahead of the wall clock (the fault once seen: 2.6 times too fast); a busy machine may
# play and show it slower, but the picture goes on.
for (w0, s0, _), (w1, s1, _) in zip(playing, playing[3:]):
    assert s1 - s0 <= w1 - w0 + 1.6, ("the picture runs ahead of the wall clock", s0, s1, w0, w1)
(w0, s0, _), (w1, s1, _) = playing[0], playing[-1]
assert s1 - s0 >= 0.5 * (w1 - w0) - 1.6, ("the picture stalls", s0, s1, w0, w1)
# The bar is drawn 2 px past the reader's position in the file, in whole percent, asked for
# every 250 ms: the frames it points at lie within 2 s of recording behind the frames that
# carry the picture's stamp (answers come late on a busy machine) and 1 s ahead (read ahead).
for _, _, bar, at in seen:
    assert at in shown, ("a stamp no frame of the recording carries", at - first, last - first)
    p = (bar - 2) * 100 / 710
    lo, hi = time_at(max(0.0, p - 0.5)), time_at(p + 1.5)
    f_lo, f_hi = shown[at]
    assert hi >= f_lo - 2 and lo <= f_hi + 1, ("bar", bar, "points at", lo - first, hi - first,
                                                 "picture", f_lo - first, f_hi - first)
PY

kept=$r/mnt/SD0/myfolder/$(basename "${rec%_normal.avi}")_mynormal.avi
[ -f "$kept" ] || { ls -R "$r/mnt/SD0/myfolder" >&2; fail "no kept copy"; }
cmp -s "$rec" "$kept" || fail "the kept copy differs from the recording"

tree=$(cat "$r/run/ui_tree.txt")
grep -qE "^window (menu_main|browser|player_bottom) " <<<"$tree" && fail "not back on the live view: $tree"
grep -q "^window live_window " <<<"$tree" || fail "no live view at the end: $tree"
n=$(grep -ac "MSG_UI_REC_READY" "$r/run/dashui.log" || true)
[ "$n" -ge 2 ] || fail "the recorder did not record again after the player ($n ready notices)"
echo "played and kept $(basename "$rec") ($frames frames); PASS"
