# Shared by the SysEx seed scripts: dump messages of the instrument, built byte by byte.
bytes() { printf "$(printf '\\x%02x' "$@")"; }  # numbers 0-255 as raw bytes
be32() { bytes $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
zeros() { head -c "$1" /dev/zero; }
# (-(sum of the bytes on standard input)) & 0x7F
checksum() { od -An -v -tu1 | tr -s ' \n' '\n\n' | awk '{ s += $1 } END { printf "%d", (128 - s % 128) % 128 }'; }

# One packed voice (128 bytes) numbered $1: six operators, the globals, the name "SEED nn".
packed_voice() {
  local n=$1 k
  for k in 0 1 2 3 4 5; do
    bytes 99 99 99 99 99 99 99 0 39 0 0 0 56 0 $(((n * 7 + k * 11) % 100)) 2 0
  done
  bytes 99 99 99 99 50 50 50 50 $((n % 32)) 8 35 0 0 0 49 24
  printf 'SEED %02d   ' "$n"
}
bank_image() { local n; for n in $(seq 0 31); do packed_voice "$n"; done; }
bank_dump() {
  bytes 0xF0 0x43 0x00 0x09 0x20 0x00; bank_image
  bytes "$(bank_image | checksum)" 0xF7
}
# The single-voice payload: per operator rates, levels, break point, depths, curves, rate
# scaling, sensitivities, output level, mode, coarse, fine, detune; then the globals and name.
voice_payload() {
  local k
  for k in 0 1 2 3 4 5; do bytes 99 99 99 99 99 99 99 0 39 0 0 0 0 0 0 0 $((k == 5 ? 99 : 0)) 0 1 0 7; done
  bytes 99 99 99 99 50 50 50 50 0 0 1 35 0 0 0 1 0 3 24
  printf 'SEED VOICE'
}
single_voice_dump() {
  bytes 0xF0 0x43 0x00 0x00 0x01 0x1B; voice_payload
  bytes "$(voice_payload | checksum)" 0xF7
}
