#!/usr/bin/env bash
# Seed inputs for fuzz_clap_state, written into $1: stream behaviour bytes, then a state.
set -euo pipefail
out="$1"
mkdir -p "$out"
{ printf '\x01\xff\xff'; head -c 600 /dev/zero | tr '\0' 'a'; } > "$out/one-byte-calls"
{ printf '\x00\xff\xff'; printf 'NUVA state'; } > "$out/whole"
{ printf '\x07\x00\x20'; head -c 100 /dev/zero | tr '\0' 'b'; } > "$out/fails-midway"
{ printf '\x00\xff\xff'; head -c 5000 /dev/zero | tr '\0' 'c'; } > "$out/above-cap"
printf '\x10\xff\xff' > "$out/empty"
