#!/usr/bin/env bash
# Seed files for fuzz_text_files, written byte by byte into $1. Each starts with the flags
# byte: bit 0 sets the limit one byte short, bits 1-2 the separator, bit 3 skips comments.
set -euo pipefail
out="$1"
mkdir -p "$out"

# Every kind of line end and a last line without one.
printf '\x00one\r\ntwo\rthree\n\nfour' > "$out/line_ends.txt"
# A key/value file with comments, blanks around the separator and a repeated key.
printf '\x08  NAME = value  \n#x=1\n/c=2\nnoseparator\n\n=empty\nNAME=second\n' > "$out/key_values.txt"
# The format of /proc/cpuinfo, separated by ':'.
printf '\x02processor\t: 0\ncpu MHz\t\t: 2400.000\nflags\t\t: fpu vme\n\n' > "$out/cpuinfo.txt"
# A file one byte over the text reader's limit.
printf '\x01{"firstUse":0}\n' > "$out/over_limit.txt"
