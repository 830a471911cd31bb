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

# The product folder ($PREFIX/lib/koravenix-NUVA: VarnelNUVAEmu.so, Product.xml and
# OstinelEngine.so) is named by two system-level configurations, which the plug-ins and the
# standalone program read: "Varnel/Ostinel" key "path" and "Varnel/koravenix NUVA" key
# "base_dir". They live under /opt, so writing them needs root (or sudo).
product_dir="$(cd "$PREFIX/lib/koravenix-NUVA" && pwd)"
json_string() { printf '"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')"; }
write_config() {  # name key value
  local folder="/opt/$1" file="/opt/$1/.config"
  local content="{$(json_string "$2"):$(json_string "$3")}"
  "${SUDO[@]}" mkdir -p "$folder" &&
    printf '%s' "$content" | "${SUDO[@]}" tee "$file.tmp" > /dev/null &&
    "${SUDO[@]}" mv -f "$file.tmp" "$file"
}
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo > /dev/null && sudo -n true 2> /dev/null; then
    SUDO=(sudo)
  else
    SUDO=(false)
  fi
fi
if [ "${SUDO[*]}" != "false" ] && write_config "Varnel/Ostinel" path "$product_dir/OstinelEngine.so" &&
   write_config "Varnel/koravenix NUVA" base_dir "$product_dir"; then
  echo "configured: /opt/Varnel/Ostinel/.config and /opt/Varnel/koravenix NUVA/.config -> $product_dir"
else
  echo "could not write the system-level configurations (needs root or sudo); as root run:" >&2
  echo "  mkdir -p '/opt/Varnel/Ostinel' '/opt/Varnel/koravenix NUVA'" >&2
  echo "  printf '%s' '{\"path\":\"$product_dir/OstinelEngine.so\"}' > '/opt/Varnel/Ostinel/.config'" >&2
  echo "  printf '%s' '{\"base_dir\":\"$product_dir\"}' > '/opt/Varnel/koravenix NUVA/.config'" >&2
fi

# The VST3 bundle goes where VST3 hosts look for it.
if [ -d build/koravenix-NUVA.vst3 ]; then
  mkdir -p "$HOME/.vst3"
  rm -rf "$HOME/.vst3/koravenix-NUVA.vst3"
  cp -R build/koravenix-NUVA.vst3 "$HOME/.vst3/"
fi

# The standalone program, when there is a display to show it on.
STANDALONE="$PREFIX/bin/koravenix-NUVA-standalone"
if [ -n "${DISPLAY:-}" ] && [ -x "$STANDALONE" ]; then
  echo "Starting $STANDALONE"
  exec "$STANDALONE" "$@"
else
  echo "No display (DISPLAY is not set): the standalone program was not started."
  echo "Installed: the VST3 plug-in in $HOME/.vst3, the CLAP plug-in in $HOME/.clap, the product folder in $PREFIX/lib/koravenix-NUVA."
  echo "Start the program on a desktop with: $STANDALONE [state.ostinel]"
fi
