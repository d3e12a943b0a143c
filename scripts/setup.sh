#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test the calculator.
# Quiet, and only when something is missing. As root it installs; otherwise it
# prints the sudo line and stops.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  freeglut3-dev libglew-dev libglu1-mesa-dev libgl-dev
  libx11-dev libxi-dev libxtst-dev libxdamage-dev libxres-dev libxrandr-dev
  libsdl2-dev libfreetype-dev fonts-pc zlib1g-dev libncurses-dev libvterm-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xfonts-base xvfb xauth x11-utils x11-xkb-utils xdotool xclip xterm
  openbox i3-wm wmctrl x11-xserver-utils dpkg-dev desktop-file-utils lintian appstream
  clang libclang-rt-14-dev clang-format-14
  libgl1-mesa-dri libglx-mesa0 libegl-mesa0
  emscripten node-acorn chromium python3-websocket
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
