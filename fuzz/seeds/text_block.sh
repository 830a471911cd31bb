#!/usr/bin/env bash
# Seed texts for fuzz_text_block, written byte by byte into $1. Each starts with the flags
# byte: bit 0 repeats the text over the whole area, bit 1 keeps empty rows.
set -euo pipefail
out="$1"
mkdir -p "$out"

# Rows 0 and 2 with an escaped "=" (byte 0x01) and an escaped ";" (byte 0x02).
printf '\x00a=1;b=2\n\nc=x\x01y;d=p\x02q\n' > "$out/rows.txt"
# The same keeping the empty row.
printf '\x02a=1;b=2\n\nc=x\x01y\n' > "$out/empty_rows.txt"
# Line ends of every kind, an empty key, an empty value, a bare word and a duplicate key.
printf '\x00=v;k=\r\nword;k=1;k=2\rlast=1' > "$out/line_ends.txt"
# Rows repeated over the whole area, unterminated.
printf '\x01name=Voice\x01One;slot=12\n' > "$out/full_area.txt"
