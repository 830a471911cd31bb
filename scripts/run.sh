#!/usr/bin/env bash
# Installs what is needed, builds the deliverables and installs them under PREFIX
# (default: ~/.local).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
PREFIX=${PREFIX:-$HOME/.local}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"
cmake --install build --prefix "$PREFIX"

# The VST3 bundle goes where VST3 hosts look for it.
if [ -d build/koravenix-NUVA.vst3 ]; then
  mkdir -p "$HOME/.vst3"
  rm -rf "$HOME/.vst3/koravenix-NUVA.vst3"
  cp -R build/koravenix-NUVA.vst3 "$HOME/.vst3/"
fi
