#!/usr/bin/env bash
# Cell mesh: splits per second growing to 5,000 vertices, and diffusion
# steps per second there beside the same step in numpy (ratio printed).
# Not a test: nothing here passes or fails on a time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
/usr/bin/python3 -c 'import numpy' 2>/dev/null || {
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq python3-numpy
}
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O2 -ffp-contract=off -I"$top/src" "$here/cell_mesh_bench.cpp" "$top/build/libzqlib.a" \
  -o "$tmp/cell_mesh_bench" $(pkg-config --libs glew glu gl x11) -ltiff -lfreeimage -lglut -lpthread
"$tmp/cell_mesh_bench" "$tmp/edges.txt" | tee "$tmp/zq.txt"
/usr/bin/python3 "$here/cell_mesh_numpy.py" "$tmp/edges.txt" | tee "$tmp/np.txt"
z=$(awk '/^diffusion/ { print $5 }' "$tmp/zq.txt")
n=$(awk '/^numpy/ { print $6 }' "$tmp/np.txt")
awk -v z="$z" -v n="$n" 'BEGIN { printf "diffusion steps/s, zq mesh / numpy: %.2f\n", z / n }'
