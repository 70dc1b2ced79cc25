#!/usr/bin/env bash
# The car's supply goes at 30 s, 4 s after an impact (its event file still open): dashui
# logs "JACK-TIMEOUT", shows the shutdown popup, stops the recorder (201) and waits for it, then
# powers off through the microcontroller. Every recording on the card has its final name and
# reads cleanly, the event file too.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/power_lib.sh"
scenario_tmp supply

r=$tmp/root
printf 'at 0s scene road\nat 0s speed 60\nat 26s impact 2.5g\nat 30s supply off\n' >"$tmp/cut.scn"
shows_shutdown() { shows_popup "$1" "$r/share/images/popup/popup_shutdown.png" 120 130; }
run_to_power_off "$r" "$tmp/cut.scn" 90 popup_shutdown "$tmp/popup.png" shows_shutdown
share=$r/share
shows_popup "$tmp/popup.png" "$share/images/popup/popup_shutdown.png" 120 130 ||
  fail "the snapshot does not show the shutdown popup"

log=$(card_log "$r")
grep -qF "[POWER] JACK-TIMEOUT" <<<"$log" || fail "no JACK-TIMEOUT in the card log: $log"
grep -qF "[POWER] POSTREQ-SHUTDOWN" <<<"$log" || fail "no POSTREQ-SHUTDOWN in the card log"
ui=$(ui_log "$r")
grep -qF "JACK: TIMER START" <<<"$ui" || fail "no supply-loss timer"
grep -qF "micom: power-off (32 03 00 35)" "$r/run/boardd.log" || fail "no power-off frame"
# The card is unmounted only after the recorder has ended.
grep -qx "umount /mnt/SD0" "$r/run/commands.log" || fail "the card was not unmounted"
grep -qF "still runs" <<<"$ui" && fail "the recorder did not end after 201"
[ -n "$(find "$r/mnt/SD0/event" -name '*_event.avi')" ] || fail "no event file of the impact"
# Nothing lost before the cut: the event file records until the supply has gone.
start=$(board_started "$r")
last=$(python3 "$src/tests/system/recording_times.py" "$r"/mnt/SD0/event/*_event.avi | sed 's/.*last=\([0-9.]*\).*/\1/')
python3 -c "import sys; sys.exit(not float(sys.argv[1]) >= float(sys.argv[2]) + 30)" "$last" "$start" ||
  fail "the event file ends at $last, before the cut at $start + 30 s"
n=$(check_final_recordings "$r")
echo "PASS ($n recordings)"
