#!/usr/bin/env bash
# The sensors' registers at start-up, on two boards at once. With tuning files on the card:
# the front file reaches /dev/rio line by line (a line that is not hexadecimal is skipped),
# then the saved image settings replace their six registers; the 200 rear lines go to the
# rear module in file order, 5 ms apart, and the saved rear settings leave the file's values
# alone. Without files: the saved rear settings go to the rear sensor's node.
set -euo pipefail
export ZR_UI=dashui
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
scenario_tmp tuning

tuned=$tmp/tuned plain=$tmp/plain
"$src/board/mkroot" "$tuned" >/dev/null
printf '# front sensor\r\n[HM1375]\r\n0x0374,0x28\r\nzz,0x01\r\n 0x0375,0x01\r\n04BD,0x31' \
  >"$tuned/mnt/SD0/HM1375.cfg"
{
  echo "; rear sensor, 200 registers"
  for i in $(seq 0 199); do printf 'w 42 %04X %02X 0 0\n' $((0x100 + i)) "$i"; done
} >"$tuned/mnt/SD0/HM0435.cfg"

"$src/board/run" --root "$tuned" --seconds 15 >"$tmp/tuned.out" 2>&1 &
a=$!
"$src/board/run" --root "$plain" --seconds 15 >"$tmp/plain.out" 2>&1 &
b=$!
wait "$a" || { cat "$tmp/tuned.out" >&2; fail "board/run with tuning files failed"; }
wait "$b" || { cat "$tmp/plain.out" >&2; fail "board/run without tuning files failed"; }

want="0x0374 = 0x28
0x04BD = 0x31
0x0374 = 0x5B
0x05B0 = 0x0C
0x04B0 = 0x53
0x04B6 = 0x3A
0x04BD = 0x6A
0x04C0 = 0x00"
got=$(cat "$tuned/run/rio.log")
[ "$got" = "$want" ] || fail "front registers: $got"
sed 's/\x1b\[[0-9;]*m//g' "$tuned/run/dashui.log" | grep -q "HM1375.cfg line 4: .* skipped" ||
  fail "the line that is not hexadecimal is not logged"

# The rear module's writes in order: the file's 200, then the mounting at the recorder start.
blog=$tuned/run/boardd.log
grep 'rcam: 66 00 ' "$blog" | head -200 | sed 's/.*write \(0x....\) = \(0x..\).*/\1 \2/' >"$tmp/rear"
for i in $(seq 0 199); do printf '0x%04X 0x%02X\n' $((0x100 + i)) "$i"; done >"$tmp/rear.want"
cmp -s "$tmp/rear" "$tmp/rear.want" || fail "rear registers: $(diff "$tmp/rear.want" "$tmp/rear" | head)"
! grep -q 'rear sensor: ' "$blog" || fail "the saved rear settings replaced the tuning file's"
spent=$(grep 'rcam: 66 00 ' "$blog" | sed -n '1p;200p' | sed 's/^\[ *\([0-9.]*\)\].*/\1/' |
        paste -sd' ' | awk '{ printf "%.2f", $2 - $1 }')
echo "rear tuning file of 200 lines: ${spent} s of start-up"
awk -v s="$spent" 'BEGIN { exit !(s >= 0.99) }' || fail "200 rear lines took $spent s, under 5 ms each"

got=$(grep -o 'rear sensor: .*' "$plain/run/boardd.log" | head -4 | paste -sd' ')
[ "$got" = "rear sensor: 0x10 = 0xE1 rear sensor: 0x11 = 0x40 rear sensor: 0x12 = 0x19 rear sensor: 0x25 = 0x20" ] ||
  fail "saved rear settings at the start: $got"
[ "$(cat "$plain/run/rio.log")" = "$(tail -6 <<<"$want")" ] ||
  fail "front registers without a tuning file: $(cat "$plain/run/rio.log")"
echo PASS
