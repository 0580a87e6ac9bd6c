#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Voxelrift needs.
# Idempotent and quiet when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang
  libglfw3-dev libglew-dev libenet-dev libdeflate-dev zlib1g-dev liblodepng-dev libstb-dev
  libopenal-dev libsndfile1-dev nlohmann-json3-dev libglm-dev
  libgtest-dev googletest libbenchmark-dev
  xvfb xdotool x11-utils libgl1-mesa-dri mesa-utils imagemagick valgrind
  python3 python3-xlib python3-pil
  fonts-dejavu-core fonts-unifont fonts-noto-mono fonts-liberation
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
