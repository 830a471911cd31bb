#!/usr/bin/env bash
# Seed states for fuzz_vst3_state, written into $1. The first byte of each input is the
# target's flag byte (0: stream length known).
set -euo pipefail
out="$1"
mkdir -p "$out"
bytes() { printf "$(printf '\\x%02x' "$@")"; }
be32() { bytes $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
le32() { bytes $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
zeros() { head -c "$1" /dev/zero; }

# Native: bypass, size, chunk.
{ bytes 0; le32 1; le32 12; printf 'engine chunk'; } > "$out/native"
{ bytes 1; le32 0; le32 12; printf 'engine chunk'; } > "$out/native-unknown-length"
# Bank header: "CcnK", size at 156 (big-endian), chunk at 160.
{ bytes 0; printf 'CcnK'; zeros 152; be32 16; printf 'sixteen bytes...'; } > "$out/bank"
# Wrapper header, bypass at 12, bank header at 16, format version at 28.
{ bytes 0; printf 'VstW'; be32 8; be32 1; be32 1; printf 'CcnK'; be32 0; printf 'FBCh'; be32 1
  zeros 144; printf 'rest of the stream is the chunk'; } > "$out/vstw"
