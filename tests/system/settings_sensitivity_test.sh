#!/usr/bin/env bash
# The driving shock sensitivity stored by the sensitivity page reaches the recorder at its
# start: level 5 switches driving shock events off (an impact while driving makes no event
# file), level 2 makes one.
set -euo pipefail
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
tmp=$(mktemp -d /tmp/zr-sens-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export ZR_UI=dashui
. "$src/tests/system/lib.sh"

r=$tmp/root
make_settings_file "$r"
set_drive_sensitive() { set_settings_word "$r" 28 "$1"; }  # drive_sensitive
cat > "$tmp/drive.scn" <<'SCN'
at 0s speed 90
at 14s impact 2.5g
SCN
events() { find "$r/mnt/SD0/event" -type f 2>/dev/null | wc -l; }

set_drive_sensitive 5
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds 22 >"$tmp/out5" 2>&1 ||
  { cat "$tmp/out5" >&2; fail "run at level 5 failed"; }
grep -aqF "gsensor: impact 2.50g on x" "$r/run/boardd.log" || fail "boardd did not play the impact"
[ "$(events)" = 0 ] || fail "level 5 still made an event file: $(find "$r/mnt/SD0/event" -type f)"
grep -qF "event started: recording event/" "$tmp/out5" && fail "level 5 started an event"

set_drive_sensitive 2
"$src/board/run" --root "$r" --scenario "$tmp/drive.scn" --seconds 22 >"$tmp/out2" 2>&1 ||
  { cat "$tmp/out2" >&2; fail "run at level 2 failed"; }
grep -qF "event started: recording event/" "$tmp/out2" || { cat "$tmp/out2" >&2; fail "level 2 made no event"; }
[ "$(events)" -ge 1 ] || fail "no event file at level 2"
echo PASS
