#!/usr/bin/env bash
# Seed files for fuzz_bank_file, written byte by byte into $1.
set -euo pipefail
out="$1"
mkdir -p "$out"
. "$(dirname "$0")/sysex_bytes.sh"

bank_dump > "$out/bank.syx"
single_voice_dump > "$out/voice.syx"
bank_image > "$out/bank.bin"
{ bank_dump; bank_dump; } > "$out/two.syx"
# Standard MIDI File: one track with a note, the bank dump as a SysEx event, end of track.
{ printf 'MThd'; be32 6; bytes 0 0 0 1 0 96
  printf 'MTrk'; be32 $((4 + 2 + 2 + 4103 + 4)); bytes 0 0x90 60 64; bytes 0 0xF0 0xA0 0x07  # length 4103
  bank_dump | tail -c +2; bytes 0 0xFF 0x2F 0; } > "$out/song.mid"
