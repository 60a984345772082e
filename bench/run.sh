#!/usr/bin/env bash
# Times zq against Lua 5.4 and Python 3 on the same work, side by side in one
# run, and prints each time with the ratios zq/Lua and zq/Python.
# Not a test: nothing here passes or fails on a time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
"$top/scripts/deps.sh"
# Lua 5.4, and numpy for Debian's own Python (the vectorised Map case).
need=()
command -v lua5.4 >/dev/null || need+=(lua5.4)
/usr/bin/python3 -c 'import numpy' 2>/dev/null || need+=(python3 python3-numpy)
/usr/bin/python3 -c 'import noise' 2>/dev/null || need+=(python3-noise)
command -v povray >/dev/null || need+=(povray)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}"
fi
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
zq="$top/build/zq"
export ZQD="$top/build"

# Best of three wall-clock runs, in seconds.
best() {
  local best_t=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N)
    "$@" </dev/null >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
    if [ -z "$best_t" ] || awk -v t="$t" -v b="$best_t" 'BEGIN { exit !(t < b) }'; then best_t=$t; fi
  done
  printf '%.3f' "$best_t"
}

printf '%-12s %9s %9s %9s %9s %9s\n' case zq lua python zq/lua zq/py
for case in tail_loop fib real_math; do
  tz=$(best "$zq" "$here/$case.zq")
  tl=$(best lua5.4 "$here/$case.lua")
  tp=$(best python3 "$here/$case.py")
  awk -v c="$case" -v z="$tz" -v l="$tl" -v p="$tp" \
    'BEGIN { printf "%-12s %9s %9s %9s %9.2f %9.2f\n", c, z, l, p, z / l, z / p }'
done

# A Real Map expression of 13 nodes evaluated at 10^6 sample times. The zq
# loop itself (setmapdom and the tail call) is timed alone and taken off, so
# the per-sample figure is the Map evaluation: the visitor passes over the
# graph, the snapshot comparisons and the evaluators.
echo
tz=$(best "$zq" "$here/map_eval.zq")
tb=$(best "$zq" "$here/map_loop.zq")
tl=$(best lua5.4 "$here/map_eval.lua")
tp=$(best python3 "$here/map_eval.py")
tn=$(best /usr/bin/python3 "$here/map_eval_numpy.py")
awk -v z="$tz" -v b="$tb" -v l="$tl" -v p="$tp" -v n="$tn" 'BEGIN {
  printf "Map of 13 nodes at 10^6 samples: zq %s s (loop alone %s s), lua %s s, python %s s, numpy %s s\n", z, b, l, p, n
  printf "per sample: zq Map %.0f ns, lua %.0f ns, python %.0f ns, numpy %.1f ns\n", (z - b) * 1000, l * 1000, p * 1000, n * 1000
}'

# A 2048 x 2048 picture written as a 64 x 64-tiled TIFF: zq's writeimage of
# a coordinate Map (evaluation, the temporary Targa, the tiles) beside
# ImageMagick's convert drawing a gradient into the same kind of file.
echo
pics=$(mktemp -d)
(
  cd "$pics"
  im=(convert -size 2048x2048 gradient:red-blue -type TrueColor -depth 8 -define tiff:tile-geometry=64x64)
  tz=$(best "$zq" "$here/picture_write.zq")
  tc=$(best "${im[@]}" -compress none im.tif)
  tzl=$(best "$zq" "$here/picture_write_lzw.zq")
  tcl=$(best "${im[@]}" -compress lzw im.tif)
  awk -v z="$tz" -v c="$tc" -v zl="$tzl" -v cl="$tcl" 'BEGIN {
    printf "2048x2048 tiled TIFF: zq %s s, convert %s s, zq/convert %.2f\n", z, c, z / c
    printf "  with LZW:           zq %s s, convert %s s, zq/convert %.2f\n", zl, cl, zl / cl
  }'
)
rm -rf "$pics"
# A 3D noise Map at 10^6 points along a line, beside pnoise3 of Python's
# noise package (a C extension) at the same points. The zq loop is taken off
# as above; the Python figure keeps its loop.
echo
tz=$(best "$zq" "$here/noise3.zq")
tb=$(best "$zq" "$here/noise3_loop.zq")
tp=$(best /usr/bin/python3 "$here/noise3.py")
awk -v z="$tz" -v b="$tb" -v p="$tp" 'BEGIN {
  d = z - b; if (d < 0) d = 0
  printf "3D noise at 10^6 points: zq %s s (loop alone %s s), python noise.pnoise3 %s s\n", z, b, p
  printf "per point: zq noise Map %.0f ns, pnoise3 %.0f ns, ratio zq/pnoise3 %.2f\n", d * 1000, p * 1000, d / p
# Sound: a 10 s score of 8 sine voices rendered to a 16-bit WAVE file, beside
# sox synthesising and mixing the same 8 sines; as real-time factors (seconds
# of sound made per second of run time; larger is faster).
work=$(mktemp -d)
tz=$(cd "$work" && best "$zq" "$here/sound.zq")
ts=$(best sox -c 8 -r 44100 -n -b 16 -c 1 "$work/sox.wav" synth 10 sine 220 sine 246.94 sine 261.63 \
  sine 293.66 sine 329.63 sine 349.23 sine 392 sine 440 remix - vol 0.1)
rm -rf "$work"
awk -v z="$tz" -v s="$ts" 'BEGIN {
  printf "10 s of 8 voices: zq %s s (%.1fx real time), sox %s s (%.1fx real time), zq/sox %.2f\n", z, 10 / z, s, 10 / s, z / s
}'

# Reading an OBJ mesh with its adjacency list beside Assimp importing it.
echo
g++ -std=c++20 -O2 -I"$top/src" "$here/obj_adjacency.cpp" "$top/build/libzqlib.a" \
  $(pkg-config --libs assimp) -o "$top/build/obj_adjacency_bench"
"$top/build/obj_adjacency_bench"
# Ray tracing: the depth pass of one CSG scene (balls, a cube minus two
# cylinders) at 640 x 480 by zq, beside POV-Ray 3.7 rendering the same scene
# (one thread, no antialiasing, no display), as wall times and POV-Ray's own
# trace time.
work=$(mktemp -d)
tz=$(cd "$work" && best "$zq" "$here/raytrace_depth.zq")
tp=$(cd "$work" && best povray +WT1 -A -D +W640 +H480 "+I$here/raytrace_depth.pov" "+O$work/pov.png")
trace=$(cd "$work" && povray +WT1 -A -D +W640 +H480 "+I$here/raytrace_depth.pov" "+O$work/pov.png" 2>&1 |
  awk '/Trace Time:/ && match($0, /\([0-9.]+ seconds\)/) { s = substr($0, RSTART + 1, RLENGTH - 10) } END { print s + 0 }')
rm -rf "$work"
awk -v z="$tz" -v p="$tp" -v t="$trace" 'BEGIN {
  printf "640x480 CSG depth pass: zq %s s, povray %s s wall (%s s trace), zq/povray wall %.2f, zq/povray trace %.2f\n", z, p, t, z / p, (t > 0 ? z / t : 0)
}'

# GL: one frame of 1000 cubes, each with its own transform and colour
# uniform (a nested display list of one program and a cube), on Mesa's
# llvmpipe under Xvfb, beside the same frame drawn by PyOpenGL
# (python3-opengl) with the same arrays, program, uniforms and draw calls.
# zq's figure is the time of 100 waited-for GL-loop turns less the set-up,
# over 100: a turn draws at most one frame (passes are throttled to one in
# 17 ms), so a figure below 17 ms says the frame fits the throttle, not its
# exact time.
echo
/usr/bin/python3 -c 'import OpenGL' 2>/dev/null || {
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq python3-opengl
}
cubes=$(mktemp -d)
cp "$here/cubes.vert" "$here/cubes.frag" "$cubes/"
/usr/bin/python3 "$here/cubes_gen.py" 0 >"$cubes/c0.zq"
/usr/bin/python3 "$here/cubes_gen.py" 100 >"$cubes/c100.zq"
xrun=(xvfb-run -a -s '-screen 0 640x480x24')
tz0=$(cd "$cubes" && best "${xrun[@]}" "$zq" c0.zq)
tz=$(cd "$cubes" && best "${xrun[@]}" "$zq" c100.zq)
tp0=$(best "${xrun[@]}" /usr/bin/python3 "$here/cubes_pyopengl.py" 0)
tp=$(best "${xrun[@]}" /usr/bin/python3 "$here/cubes_pyopengl.py" 100)
rm -rf "$cubes"
awk -v z0="$tz0" -v z="$tz" -v p0="$tp0" -v p="$tp" 'BEGIN {
  fz = (z - z0) * 10; fp = (p - p0) * 10
  printf "1000 cubes, one frame: zq %.1f ms, PyOpenGL %.1f ms, zq/PyOpenGL %.2f\n", fz, fp, fz / fp
}'

# Ray tracing a large scene: the depth pass of 1000 balls chained with + at
# 640 x 480 (one ray per pixel; the renderer balances the tree into octants)
# beside POV-Ray 3.7 rendering the same balls (one thread, no antialiasing,
# no display). zq's start-up and scene building are timed alone (the same
# script without the render) and taken off for the rays per second.
work=$(mktemp -d)
grep -v raytrace "$here/raytrace_balls.zq" >"$work/balls_build.zq"
tz=$(cd "$work" && best "$zq" "$here/raytrace_balls.zq")
tb=$(cd "$work" && best "$zq" "$work/balls_build.zq")
pov=(povray +WT1 -A -D +W640 +H480 "+I$here/raytrace_balls.pov" "+O$work/pov.png")
tp=$(cd "$work" && best "${pov[@]}")
trace=$(cd "$work" && "${pov[@]}" 2>&1 |
  awk '/Trace Time:/ && match($0, /\([0-9.]+ seconds\)/) { s = substr($0, RSTART + 1, RLENGTH - 10) } END { print s + 0 }')
rm -rf "$work"
awk -v z="$tz" -v b="$tb" -v p="$tp" -v t="$trace" 'BEGIN {
  r = z - b
  printf "640x480 depth pass of 1000 balls: zq %s s (%s s without the render: %.3f s, %.0f rays/s), povray %s s wall (%s s trace, %.0f rays/s)\n", z, b, r, (r > 0 ? 640 * 480 / r : 0), p, t, (t > 0 ? 640 * 480 / t : 0)
  printf "  zq/povray wall %.2f, zq render/povray trace %.2f\n", z / p, (t > 0 ? r / t : 0)
}'

# Ray tracing a shaded picture: 100 balls on a floor, a cube minus a ball, a
# glass ball, a point light with shadows and an ambient light at 640 x 480,
# zq with adaptive sampling at resolution (3, -1) beside POV-Ray 3.7 with
# adaptive antialiasing (+A0.3 +AM2 +R2, one thread, no display). Where zq's
# time goes: start-up and scene building (the script without the render),
# the primary rays (the depth pass of the same scene, one ray per pixel) and
# the rest (the lattice, shading, shadow and secondary rays, the band
# output and the TIFF). POV-Ray's counts of rays and samples come from its
# statistics.
work=$(mktemp -d)
grep -v raytrace "$here/raytrace_picture.zq" >"$work/picture_build.zq"
sed 's/\[trcmsk, 1 + Tapedump\]/[trcmsk, Depthfile + Tapedump]/' "$here/raytrace_picture.zq" >"$work/picture_depth.zq"
tz=$(cd "$work" && best "$zq" "$here/raytrace_picture.zq")
tb=$(cd "$work" && best "$zq" "$work/picture_build.zq")
td=$(cd "$work" && best "$zq" "$work/picture_depth.zq")
pov=(povray +WT1 +A0.3 +AM2 +R2 -D +W640 +H480 "+I$here/raytrace_picture.pov" "+O$work/pov.png")
tp=$(cd "$work" && best "${pov[@]}")
stats=$(cd "$work" && "${pov[@]}" 2>&1)
trace=$(awk '/Trace Time:/ && match($0, /\([0-9.]+ seconds\)/) { s = substr($0, RSTART + 1, RLENGTH - 10) } END { print s + 0 }' <<<"$stats")
povrays=$(awk '/^Rays:/ { gsub(/[^0-9]/, "", $2); print $2 + 0 }' <<<"$stats")
povsamples=$(awk '/^Pixels:/ && /Samples:/ { for (i = 1; i <= NF; ++i) if ($i == "Samples:") print $(i + 1) + 0 }' <<<"$stats")
# The same render through zq with a counting picture sample (same link as zq).
c++ -std=c++20 -O2 -I"$top/src" -c "$here/picture_samples.cpp" -o "$work/picture_samples.o"
link=$(cd "$top/build" && ninja -t commands zq | tail -1 | sed -e 's/^: && //' -e 's/ && :$//' \
  -e "s#CMakeFiles/zq.dir/src/main.cpp.o#$work/picture_samples.o#" -e "s# -o zq # -o $work/picture_samples #")
(cd "$top/build" && eval "$link")
(cd "$work" && ZQ_SAMPLE_COUNT_FILE="$work/count" ZQD="$top/build" "$work/picture_samples" "$here/raytrace_picture.zq" </dev/null >/dev/null)
zs=$(od -An -td8 "$work/count" | tr -d ' ')
rm -rf "$work"
awk -v z="$tz" -v b="$tb" -v d="$td" -v p="$tp" -v t="$trace" -v pr="$povrays" -v ps="$povsamples" -v zs="$zs" 'BEGIN {
  printf "640x480 shaded picture: zq %s s, povray %s s wall (%s s trace), zq/povray wall %.2f, zq/povray trace %.2f\n", z, p, t, z / p, (t > 0 ? z / t : 0)
  printf "  zq: start-up and scene %s s, primary rays (depth pass) %.3f s, lattice, shading and secondary rays %.3f s\n", b, d - b, z - d
  printf "  zq samples: %s traced (of %d to %d lattice positions: coarse step 8 pixels, fine step 1/2 pixel); povray: %s samples, %s rays\n", zs, 81 * 61, 1281 * 961, (ps == "" ? "?" : ps), (pr == "" ? "?" : pr)
}'
