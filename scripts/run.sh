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
# The CLAP plug-in goes where CLAP hosts look for a user's plug-ins.
if [ -f build/plugins/clap/koravenix-NUVA.clap ]; then
  install -D -m 755 build/plugins/clap/koravenix-NUVA.clap "$HOME/.clap/koravenix-NUVA.clap"
fi
cmake --install build --prefix "$PREFIX"
