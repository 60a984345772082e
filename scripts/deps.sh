#!/usr/bin/env bash
# Installs the Debian packages zq needs to build and test, and nothing else:
# without the packages apt-get would merely recommend (they pull in hundreds
# more, speech recognition data among them), so whatever is really needed is
# named here. apt-get update runs only when something is actually missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev
  # libFuzzer targets are built with clang; the rest stays on g++.
  clang libclang-rt-14-dev
  # image files: tiled TIFF and every other format
  libtiff-dev libfreeimage-dev
  # zq decodes deflated TIFF blocks itself
  libdeflate-dev
  # the GL front end: windows, extensions, error texts, and Mesa's GLX and
  # software driver, which the windows and Xvfb render with
  freeglut3-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri libglx-mesa0 libx11-dev
  # control panels are drawn with Dear ImGui; zenity chooses files
  libimgui-dev zenity
  # model import and scene export (osgconv reads the exported files back)
  libassimp-dev libopenscenegraph-dev openscenegraph
  # tests: a virtual display (xvfb-run needs xauth), input events, and the
  # standard readers of the files zq writes. sox reads WAVE files with its
  # own library, without format plugins; ImageMagick reads and writes TIFF,
  # PNG and Targa with its core coders and draws no text, and fontconfig
  # (which it loads) needs one font, named here.
  xvfb xauth xdotool libtiff-tools imagemagick fonts-dejavu-core sox python3
  # POV-Ray parses the scenes the POV writer makes
  povray
)
# One query for all of them, as ./run.sh runs this before every start and a
# query per package costs seconds. A package counts when dpkg has it
# installed ("ii"); one that dpkg does not know is missing.
declare -A installed=()
while read -r name status; do
  [ "$status" = ii ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
