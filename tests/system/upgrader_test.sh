#!/usr/bin/env bash
# The firmware updater alone on the simulated board (ZR_UI=upgrader), two runs side by side:
#  - a long update (three flashes of 38 s): the flasher runs in order with the card's images,
#    the progress bar grows and stays short of its end until the flasher is done, then only the
#    update's files go (the user's mine.bin stays), the board is reset, and the tiny-storage
#    record on the NAND is byte for byte what it was; the popups speak the record's language;
#  - a flasher that fails at its first step, with status frames paced byte by byte: no second
#    step, the images stay, the trigger is renamed, the failure is shown; the link keeps
#    asking for the status about once a second all along;
#  - no update on the card: the splash in the record's language, "Creator ... Complete", the
#    reset frame, and no flasher run.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp upgrader
build=${ZR_BUILD_DIR:-$src/build}
share=$build/ui/assets/share

# A board root whose NAND holds a record in `language`, a card with the update on it.
prepare() { # prepare ROOT LANGUAGE
  "$src/board/mkroot" "$1" >/dev/null
  python3 - "$1/dev/ndda1" "$2" <<'PY'
import struct, sys
rec = b"KERU" + struct.pack("<iiii", int(sys.argv[2]), 9, 3, 4) + bytes(range(256)) * 3
rec += b"\x5a" * (1024 - len(rec))
with open(sys.argv[1], "r+b") as f:
    f.seek(0x5900000)
    f.write(rec)
PY
  for f in VQN318_UPDATE VQN318_FS VQN318_LOADER VQN318_OS mine; do echo "$f" > "$1/mnt/SD0/$f.bin"; done
  dd if="$1/dev/ndda1" bs=1024 skip=$((0x5900000 / 1024)) count=1 status=none | md5sum > "$1.record"
}

run() { # run ROOT SECONDS SNAPSHOT-PERIOD ENV...
  local r=$1 s=$2 p=$3
  shift 3
  env ZR_UI=upgrader "$@" "$src/board/run" --root "$r" --seconds "$s" --snapshot-every "$p" \
    >"$r.out" 2>&1 || { cat "$r.out" >&2; fail "board/run failed ($r)"; }
}

a=$tmp/long b=$tmp/fail c=$tmp/none
prepare "$a" 1
prepare "$b" 2
prepare "$c" 7
rm "$c/mnt/SD0/VQN318_UPDATE.bin"
run "$a" 160 3 ZR_STUB_DELAY=trx4870_fwup=38 &
pa=$!
run "$b" 25 3 ZR_MICOM_PACED=1 ZR_STUB_STATUS=trx4870_fwup=1 &
pb=$!
run "$c" 20 0.1 &
pc=$!
wait "$pa" || fail "the long update's run"
wait "$pb" || fail "the failing update's run"
wait "$pc" || fail "the run without an update"

for r in "$a" "$b" "$c"; do
  grep -qF "upgrader exited (status 0)" "$r.out" || { cat "$r.out" >&2; fail "the updater did not close ($r)"; }
  ! grep -q "Sanitizer" "$r/run/upgrader.log" || fail "sanitizer report in $r/run/upgrader.log"
  cmp -s "$r.record" <(dd if="$r/dev/ndda1" bs=1024 skip=$((0x5900000 / 1024)) count=1 status=none | md5sum) ||
    fail "the tiny-storage record changed ($r)"
done

# The long update.
grep -qF "run ended:    board reset" "$a.out" || { cat "$a.out" >&2; fail "no board reset after the update"; }
[ "$(grep '^trx4870_fwup' "$a/run/commands.log")" = "trx4870_fwup -f /mnt/SD0/VQN318_FS.bin -t nand1
trx4870_fwup -f /mnt/SD0/VQN318_LOADER.bin -t bootloader
trx4870_fwup -f /mnt/SD0/VQN318_OS.bin -t mtd" ] || fail "flasher runs: $(grep trx "$a/run/commands.log")"
grep -qF "micom: reset (32 02 00 34)" "$a/run/boardd.log" || fail "no reset frame in boardd's log"
for f in VQN318_UPDATE VQN318_FS VQN318_LOADER VQN318_OS; do
  [ ! -e "$a/mnt/SD0/$f.bin" ] || fail "$f.bin is left after the update"
done
[ "$(cat "$a/mnt/SD0/mine.bin")" = mine ] || fail "the user's mine.bin went with the update"

# The failing update.
[ "$(grep -c '^trx4870_fwup' "$b/run/commands.log")" = 1 ] || fail "flashing went on after a failed step"
for f in VQN318_FS VQN318_LOADER VQN318_OS mine; do
  [ -e "$b/mnt/SD0/$f.bin" ] || fail "$f.bin is gone after a failed update"
done
[ ! -e "$b/mnt/SD0/VQN318_UPDATE.bin" ] && [ -e "$b/mnt/SD0/VQN318_UPDATE.fail" ] ||
  fail "the trigger was not renamed to VQN318_UPDATE.fail"
# About one status request a second, paced frames and all.
python3 - "$b/run/boardd.log" <<'PY' || fail "status requests: $(grep -c 'status request' "$b/run/boardd.log")"
import re, sys
t = [float(m.group(1)) for m in re.finditer(r"\[\s*([\d.]+)\] micom: status request", open(sys.argv[1]).read())]
span = t[-1] - t[0]
assert len(t) >= 10 and 0.8 <= (len(t) - 1) / span <= 1.2, (len(t), span)
PY

# No update.
grep -qF "run ended:    board reset" "$c.out" || { cat "$c.out" >&2; fail "no reset without an update"; }
grep -qF "Creator ... Complete" "$c/run/upgrader.log" || fail "no 'Creator ... Complete'"
! grep -q '^trx4870_fwup' "$c/run/commands.log" || fail "a flasher run without an update"
[ -e "$c/mnt/SD0/VQN318_FS.bin" ] && [ -e "$c/mnt/SD0/mine.bin" ] || fail "files went without an update"

# What the driver saw: the popups in the record's language, a bar that grows and waits.
python3 - "$a/run/snapshots" "$b/run/snapshots" "$share" "$c/run/snapshots" <<'PY' || fail "snapshots"
import os, struct, subprocess, sys, tempfile, zlib

def shot(path):  # board/gui_snapshot's PNG: 800 x 480 RGB, filter 0 on every row
    data, pos, idat = open(path, "rb").read(), 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw = zlib.decompress(idat)
    return lambda x, y: raw[y * 2401 + 1 + x * 3:y * 2401 + 4 + x * 3]

def bar(px):  # accent pixels along the bar's middle row
    return sum(1 for x in range(86, 713) if px(x, 340)[0] > 200 and px(x, 340)[2] < 80)

def like(path, picture, crop="600x110+100+90", at="600x110+50+10"):
    # The title area of a popup against its picture (or a region of the screen).
    with tempfile.TemporaryDirectory() as t:
        subprocess.run(["convert", path, "-crop", crop, "+repage", t + "/a.png"], check=True)
        subprocess.run(["convert", picture, "-background", "#12161B", "-flatten", "-crop",
                        at, "+repage", t + "/b.png"], check=True)
        out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "12%", t + "/a.png",
                              t + "/b.png", "null:"], capture_output=True, text=True)
    return float(out.stderr.split()[0]) < 600

long_dir, fail_dir, share, none_dir = sys.argv[1:]
shots = sorted(os.listdir(long_dir))
widths = [bar(shot(os.path.join(long_dir, s))) for s in shots]
up = share + "/images/popup/upgrade/English/sysup.png"
flashing = [s for s, w in zip(shots, widths) if w > 0 and like(os.path.join(long_dir, s), up)]
ws = [w for s, w in zip(shots, widths) if s in flashing]
assert len(ws) >= 20, ("progress seen in", len(ws), "snapshots", widths)
assert ws[5] > ws[0] and max(ws) <= 627, ws
# The flash lasts 114 s, the bar's time 90 s: it stops short of its end (nine tenths, 565 px,
# after 810 ticks of 100 ms), then fills. The ticks are the UI's timer: a busy machine slows
# them (by 15 % they reach the rest at 95 s), so the flash outlasts the rest by enough for three
# snapshots 3 s apart even then.
assert any(w >= 500 and w <= 565 for w in ws) and sum(1 for w in ws if 540 <= w <= 565) >= 3, ws
jp = share + "/images/popup/upgrade/Japan/sysfail.png"
assert any(like(os.path.join(fail_dir, s), jp) for s in sorted(os.listdir(fail_dir))), "no failure shown"
# Language 7 is none of English and Japanese: the Korean splash.
splash = [s for s in sorted(os.listdir(none_dir))
          if like(os.path.join(none_dir, s), share + "/images/kor.png", "700x80+50+280", "700x80+50+280")]
assert splash, "no Korean splash among %d snapshots" % len(os.listdir(none_dir))
PY
echo "PASS"
