#!/usr/bin/env bash
# Seed chunks for fuzz_state_chunk, written byte by byte into $1: a small complete state,
# and one with every kind of section.
set -euo pipefail
out="$1"
mkdir -p "$out"

bytes() { printf "$(printf '\\x%02x' "$@")"; }  # numbers 0-255 as raw bytes
le16() { bytes $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { bytes $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
zeros() { head -c "$1" /dev/zero; }
product='com.varnel.Emulator.NUVA'

# Header, product, two parameters (ids 256 and 900; 0x42C80000 is 100.0).
{ printf 'OSTS'; le32 1; le32 76; le32 2
  printf 'PROD'; le32 ${#product}; printf '%s' "$product"
  printf 'PARM'; le32 20; le32 2; le16 256; le16 0; le32 0; le16 900; le16 0; le32 0x42C80000; } > "$out/small.bin"

# Every section: product, no parameters, one bank, a text slot, the routing text and a
# section of an unknown tag.
{ printf 'OSTS'; le32 1; le32 $((16 + 8 + 24 + 8 + 4 + 8 + 5636 + 8 + 9 + 8 + 3 + 8 + 2)); le32 6
  printf 'PROD'; le32 ${#product}; printf '%s' "$product"
  printf 'PARM'; le32 4; le32 0
  printf 'BANK'; le32 5636; le32 1; zeros 5632
  printf 'TEXT'; le32 9; le32 16; printf 'hello'
  printf 'ROUT'; le32 3; printf 'a=b'
  printf 'XTRA'; le32 2; printf 'zz'; } > "$out/sections.bin"
