#!/usr/bin/env bash
# Seeds for fuzz_midi_input: event streams as PortMidi delivers them, four bytes an event.
set -euo pipefail
out="$1"
# Note on, then two running-status notes.
printf '\x90\x3c\x64\x00\x3e\x64\x00\x00\x40\x00\x00\x00' > "$out/running_status"
# SysEx over three events with a clock inside, then a controller.
printf '\xf0\x43\x10\x01\x02\x03\x04\x05\xf8\x00\x00\x00\x06\xf7\x00\x00\xb0\x07\x70\x00' > "$out/sysex"
# An unterminated SysEx ended by a status byte; a stray end mark; pitch bend.
printf '\xf0\x7e\x00\x00\xb0\x07\x70\x00\xf7\x00\x00\x00\xe0\x00\x40\x00' > "$out/sysex_cut"
