#!/usr/bin/env bash
# Generates the recorder's three built-in alert clips with sox: raw signed 16-bit little-endian
# mono at 22,050 Hz, each exactly as long as the player's table says. The outputs are
# committed, so a build does not need sox; run this again only to change the sounds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
raw=(-r 22050 -c 1 -b 16 -e signed-integer -L -t raw)

# clip SAMPLES OUT SOX-EFFECTS...: a tone of exactly SAMPLES samples.
clip() {
  local samples=$1 out=$2
  shift 2
  sox -V1 -n "${raw[@]}" "$out.tmp" "$@"
  # Effects may round the length: cut or pad to the exact sample count.
  sox -V1 "${raw[@]}" "$out.tmp" "${raw[@]}" "$out" pad 0 1 trim 0 "${samples}s"
  rm -f "$out.tmp"
  local bytes
  bytes=$(stat -c %s "$out")
  [ "$bytes" -eq $((samples * 2)) ] || { echo "$out: $bytes bytes, not $((samples * 2))" >&2; exit 1; }
}

# Lane-departure warning: three quick high beeps (about 1.48 s).
clip 32542 warning.pcm synth 32542s square 1760 synth 32542s square amod 5.4 100 vol 0.4 \
  lowpass 4000 gain -n -6 fade q 0.01 32542s 0.05
# Second sound: a falling two-note chime (about 1.72 s).
clip 37888 second.pcm synth 0.45 sine 1318.5 : synth 1.27 sine 987.8 \
  fade p 0.005 1.27 1.1 gain -n -6
# Alarm: a rising siren (about 1.57 s).
clip 34606 alarm.pcm synth 34606s square 700-1400 synth 34606s square amod 4 100 vol 0.4 \
  lowpass 3500 gain -n -6 fade q 0.01 34606s 0.05
echo "clips: $(ls -l ./*.pcm | awk '{print $5, $9}' | tr '\n' ' ')"
