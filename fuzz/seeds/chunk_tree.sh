#!/usr/bin/env bash
# Seed images for fuzz_chunk_tree, one per container format, written byte by byte into $1.
set -euo pipefail
out="$1"
mkdir -p "$out"

bytes() { printf "$(printf '\\x%02x' "$@")"; }  # numbers 0-255 as raw bytes
be32() { bytes $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
le32() { bytes $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
be64() { be32 0; be32 "$1"; }
le64() { le32 "$1"; le32 0; }
zeros() { head -c "$1" /dev/zero; }

# Standard MIDI File: header chunk, then one track with a short SysEx and the end of track.
{ printf 'MThd'; be32 6; bytes 0 0 0 1 0 96
  printf 'MTrk'; be32 10; bytes 0 0xF0 3 0x43 0x10 0xF7 0 0xFF 0x2F 0; } > "$out/smf.bin"

# RIFF: an odd-length chunk with its pad byte, then a LIST with one entry.
{ printf 'RIFF'; le32 38; printf 'WAVE'
  printf 'abcd'; le32 3; printf 'xyz'; bytes 0
  printf 'LIST'; le32 14; printf 'INFO'; printf 'INAM'; le32 2; printf 'ab'; } > "$out/riff.bin"

# IFF: big-endian FORM with two chunks.
{ printf 'FORM'; be32 26; printf 'AIFF'
  printf 'COMM'; be32 3; printf 'abc'; bytes 0
  printf 'SSND'; be32 2; printf 'zz'; } > "$out/form.bin"

# NSF extended: ids follow lengths; NEND ends the walk.
{ printf 'NSFE'; le32 3; printf 'INFOabc'; le32 1; printf 'DATAd'; le32 0; printf 'NEND'
  le32 2; printf 'TLBLzz'; } > "$out/nsfe.bin"

# Core Audio: 8-byte big-endian lengths after an 8-byte file header.
{ printf 'caff'; bytes 0 1 0 0; printf 'desc'; be64 3; printf 'abc'; printf 'data'; be64 1; printf 'x'; } \
  > "$out/caff.bin"

# 16-byte ids and lengths that count their 24-byte header.
{ printf 'riff'; zeros 12; le64 68; printf 'wave'; zeros 12; printf 'fmt '; zeros 12; le64 28; printf 'abcd'; } \
  > "$out/w64.bin"

# 8-byte little-endian lengths in a container.
{ printf 'IF64'; le64 16; printf 'AIFF'; printf 'abcd'; le64 0; } > "$out/if64.bin"

# Containers three deep.
{ printf 'RIFF'; le32 48; printf 'WAVE'
  printf 'LIST'; le32 36; printf 'AAAA'
  printf 'LIST'; le32 24; printf 'BBBB'
  printf 'LIST'; le32 12; printf 'CCCC'; printf 'leaf'; le32 0; } > "$out/nested.bin"
