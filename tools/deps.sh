#!/usr/bin/env bash
# Installs what the build and the tests need, when any of it is missing: the Debian packages
# (as root with apt-get; otherwise it prints the one line to run and fails) and the web page's
# npm packages (npm ci in frontend/, which needs Node 20.19 or later).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config git
  nlohmann-json3-dev libboost1.81-dev libexpected-dev libssl-dev libsodium-dev libcurl4-openssl-dev
  libbrotli-dev brotli libgtest-dev libgmock-dev
  # the tests only: the playbooks' front matter is read with a real YAML reader
  libyaml-cpp-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-gtk3-dev libxtst-dev
  xvfb xauth xdotool imagemagick libgl1-mesa-dri trayer dbus-daemon chromium wrk minisign
  # the status-bar item's tests in a real desktop status area (tools/desktop-session xfce)
  xfce4-panel xfwm4 x11-utils dbus-x11 iproute2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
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
fi

# The web page: built by the C++ build when node and frontend/node_modules are there. Debian's
# own nodejs (18) is too old for Vite; without a new enough node the program embeds a
# placeholder page, and says so when it is configured.
if command -v node >/dev/null && node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
    echo "Installing the web page's packages (npm ci)"
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
  fi
else
  echo "deps: Node 20.19 or later not found: the web page will not be built (install it from nodejs.org or NodeSource)" >&2
fi
