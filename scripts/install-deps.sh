#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: does nothing when all packages are present already.
#   install-deps.sh [package...]   also installs the given packages (e.g. name:arm64)
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev
  nlohmann-json3-dev libspeexdsp-dev portaudio19-dev libportmidi-dev libportsmf-dev
  libasound2-dev libgtkmm-3.0-dev libx11-dev
  juce-modules-source-data dpf-source
  zenity xvfb xauth jackd2 libjack-jackd2-dev dbus x11-utils xdotool imagemagick
  ardour qtractor
)
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo -E)
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
