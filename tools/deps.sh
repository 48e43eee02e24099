#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing. As root it
# runs apt-get; otherwise it prints the one line to run and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  nlohmann-json3-dev libboost1.81-dev libexpected-dev libssl-dev libsodium-dev libcurl4-openssl-dev
  libbrotli-dev brotli libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth xdotool imagemagick libgl1-mesa-dri trayer
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
