#!/usr/bin/env bash
# Installs the Debian packages zq needs to build and test, and nothing else.
# apt-get update runs only when something is actually missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev
  # libFuzzer targets are built with clang; the rest stays on g++.
  clang libclang-rt-14-dev
  # image files: tiled TIFF and every other format
  libtiff-dev libfreeimage-dev
  # the GL front end: windows, extensions, error texts, a software driver
  freeglut3-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri libx11-dev
  # control panels are drawn with Dear ImGui; zenity chooses files
  libimgui-dev zenity
  # model import and scene export (osgconv reads the exported files back)
  libassimp-dev libopenscenegraph-dev openscenegraph
  # tests: a virtual display, input events, and the standard readers of the
  # files zq writes
  xvfb xauth xdotool libtiff-tools imagemagick sox python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
