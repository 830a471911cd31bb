#!/usr/bin/env bash
# Seed descriptions for fuzz_product_file, written into $1: the shipped Product.xml and a
# few near misses.
set -euo pipefail
out="$1"
here="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$out"
cp "$here/engine-standin/Product.xml" "$out/shipped.xml"
printf '<product format="1" id="2"><plugin library="x.so" identifier="a.b"/></product>' > "$out/minimal.xml"
printf '<product format="1"><plugin library="../x.so" identifier="a"/><!-- c --></product>' > "$out/escape.xml"
printf '<?xml version="1.0"?>\n<product format="1" id="1" slots="1024">\n<name vendor="V" product="P"/>\n<text key="k" value="v"/>\n</product>\n' > "$out/texts.xml"
