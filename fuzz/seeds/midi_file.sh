#!/usr/bin/env bash
# Seed Standard MIDI Files for fuzz_midi_file, written byte by byte into $1.
set -euo pipefail
out="$1"
mkdir -p "$out"
bytes() { for b in "$@"; do printf "\\x$(printf %02x "$b")"; done; }
header() { bytes 0x4D 0x54 0x68 0x64 0 0 0 6 0 "$1" 0 "$2" "$3" "$4"; }  # format, tracks, division
track() { local n=$#; bytes 0x4D 0x54 0x72 0x6B 0 0 $((n >> 8)) $((n & 255)); bytes "$@"; }

# Format 0: tempo, time signature, notes, a controller, pitch bend, end of track.
{ header 0 1 0 96
  track 0 0xFF 0x51 3 0x07 0xA1 0x20  0 0xFF 0x58 4 3 2 24 8  0 0x90 60 100  96 0x80 60 0 \
        0 0xB0 7 100  0 0xE0 0 64  48 0x90 62 0  0 0xFF 0x2F 0; } > "$out/format0.mid"
# Format 1 with a tempo track and two note tracks, running status and a sysex.
{ header 1 3 1 0xE0
  track 0 0xFF 0x51 3 0x09 0x27 0xC0  0 0xFF 0x2F 0
  track 0 0x91 64 90  0x83 0x60 64 0  0 0xC1 5  0 0xFF 0x2F 0
  track 0 0xF0 3 0x43 0x10 0xF7  0 0x92 40 80  0x81 0x40 0xA2 40 20; } > "$out/format1.mid"
# A time-signature change and a text event.
{ header 0 1 0 48
  track 0 0xFF 0x58 4 4 2 24 8  0 0xFF 0x01 2 0x41 0x42  0x82 0x20 0xFF 0x58 4 3 3 24 8  0x40 0xD0 30 \
        0 0xFF 0x2F 0; } > "$out/signatures.mid"
