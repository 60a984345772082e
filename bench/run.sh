#!/usr/bin/env bash
# Times zq against other programs doing the same work, side by side in one
# run, and ends with one table of ratios (zq's time over the other's; below
# 1 zq is faster, except for the real-time factor of sound). Each pairing
# says beside it how it is kept fair.
# Not a test: nothing here passes or fails on a time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
"$top/scripts/deps.sh"
# Lua 5.4, Debian's own Python with numpy and noise, POV-Ray, PyOpenGL.
need=()
command -v lua5.4 >/dev/null || need+=(lua5.4)
/usr/bin/python3 -c 'import numpy' 2>/dev/null || need+=(python3 python3-numpy)
/usr/bin/python3 -c 'import noise' 2>/dev/null || need+=(python3-noise)
/usr/bin/python3 -c 'import OpenGL' 2>/dev/null || need+=(python3-opengl)
command -v povray >/dev/null || need+=(povray)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}"
fi
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
zq="$top/build/zq"
export ZQD="$top/build"
# Python is always Debian's own interpreter, started directly: never a
# version-manager shim, whose own start-up would be timed with it.
py=/usr/bin/python3
# Every timed program runs on the same single core, so neither side gains
# from a second core or loses to a busier one.
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")
table=()
row() { table+=("$(printf '%-48s %10s  %s' "$1" "$2" "$3")"); }

# Best of three wall-clock runs, in seconds.
best() {
  local best_t=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N)
    "${pin[@]}" "$@" </dev/null >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
    if [ -z "$best_t" ] || awk -v t="$t" -v b="$best_t" 'BEGIN { exit !(t < b) }'; then best_t=$t; fi
  done
  printf '%.4f' "$best_t"
}
calc() { awk "BEGIN { printf \"%.2f\", ($1) }"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- interpreters ----------------------------------------------------------
# Start-up apart: an empty script in each.
: >"$work/empty.zq"; : >"$work/empty.py"; : >"$work/empty.lua"
sz=$(best "$zq" "$work/empty.zq"); sp=$(best "$py" "$work/empty.py"); sl=$(best lua5.4 "$work/empty.lua")
echo "start-up: zq $sz s, python $sp s, lua $sl s"
# Fair: each case runs at two sizes and the time per unit of work is the
# slope between them, so every interpreter's start-up and set-up cancel;
# the same sizes are given to all three. fib's unit is one call (fib(n)
# makes 2 fib(n+1) - 1 calls). The sizes are large enough that the
# difference between them stands well above the timing noise.
printf '%-12s %12s %12s %12s %8s %8s\n' case 'zq ns/unit' 'py ns/unit' 'lua ns/unit' zq/py zq/lua
for pairing in "tail_loop 1000000 2000000 1000000" "fib 25 28 0" "real_math 300000 600000 300000"; do
  read -r case n1 n2 units <<<"$pairing"
  declare -A t=()
  for lang in zq py lua; do
    for n in "$n1" "$n2"; do
      # The size is the first argument of the last line's call.
      awk -v n="$n" '{ lines[NR] = $0 } END { for (i = 1; i < NR; ++i) print lines[i]; l = lines[NR]; sub(/\([0-9]+/, "(" n, l); print l }' \
        "$here/$case.$lang" >"$work/$case.$n.$lang"
      case $lang in
        zq) t[$lang$n]=$(best "$zq" "$work/$case.$n.zq") ;;
        py) t[$lang$n]=$(best "$py" "$work/$case.$n.py") ;;
        lua) t[$lang$n]=$(best lua5.4 "$work/$case.$n.lua") ;;
      esac
    done
  done
  if [ "$units" = 0 ]; then
    units=$(awk -v a="$n1" -v b="$n2" 'function f(n,  x, y, k, z) { x = 0; y = 1; for (k = 0; k < n; ++k) { z = x + y; x = y; y = z } return x }
      BEGIN { print (2 * f(b + 1) - 1) - (2 * f(a + 1) - 1) }')
  fi
  read -r z p l < <(awk -v u="$units" -v z1="${t[zq$n1]}" -v z2="${t[zq$n2]}" -v p1="${t[py$n1]}" -v p2="${t[py$n2]}" \
    -v l1="${t[lua$n1]}" -v l2="${t[lua$n2]}" 'BEGIN { print (z2 - z1) / u * 1e9, (p2 - p1) / u * 1e9, (l2 - l1) / u * 1e9 }')
  printf '%-12s %12.1f %12.1f %12.1f %8.2f %8.2f\n' "$case" "$z" "$p" "$l" "$(calc "$z / $p")" "$(calc "$z / $l")"
  row "$case per unit, zq/python" "$(calc "$z / $p")" "goal: within 5x (tail loop), 3x (fib, real_math)"
  row "$case per unit, zq/lua" "$(calc "$z / $l")" ""
  unset t
done

# ---- Maps -------------------------------------------------------------------
# A Real Map expression of 13 nodes evaluated at 10^6 sample times. Fair:
# the zq loop itself (setmapdom and the tail call) is timed alone and taken
# off, and the Python and Lua loops likewise, so each figure is the
# evaluation of the same expression. zq's figure holds the interpreter's
# call of evalmap(m) as well (reading m, the call, the pushed result);
# Python and Lua write the expression inline.
echo
tz=$(best "$zq" "$here/map_eval.zq")
tb=$(best "$zq" "$here/map_loop.zq")
tl=$(best lua5.4 "$here/map_eval.lua")
tp=$(best "$py" "$here/map_eval.py")
tn=$(best "$py" "$here/map_eval_numpy.py")
read -r per_node < <(awk -v z="$tz" -v b="$tb" 'BEGIN { print (z - b) * 1000 / 13 }')
awk -v z="$tz" -v b="$tb" -v l="$tl" -v p="$tp" -v n="$tn" 'BEGIN {
  printf "Map of 13 nodes at 10^6 samples: zq %s s (loop alone %s s), lua %s s, python %s s, numpy %s s\n", z, b, l, p, n
  printf "per sample: zq Map %.0f ns (%.1f ns a node), lua %.0f ns, python %.0f ns, numpy %.1f ns\n", (z - b) * 1000, (z - b) * 1000 / 13, l * 1000, p * 1000, n * 1000
}'
row "Map through evalmap, ns per node per sample" "$(calc "$per_node")" "goal: under 15"

# A 3D noise Map at 10^6 points along a line, beside pnoise3 of Python's
# noise package (a C extension) at the same points. Fair: the zq loop is
# taken off as above and Python's loop alone is timed and taken off too.
echo
tz=$(best "$zq" "$here/noise3.zq")
tb=$(best "$zq" "$here/noise3_loop.zq")
tp=$(best "$py" "$here/noise3.py")
sed "s/pnoise3(i \* 0.001, i \* 0.0007, i \* 0.0003)/0.0/" "$here/noise3.py" >"$work/noise3_loop.py"
tpb=$(best "$py" "$work/noise3_loop.py")
read -r dz dp < <(awk -v z="$tz" -v b="$tb" -v p="$tp" -v pb="$tpb" 'BEGIN { d = z - b; if (d < 0) d = 0; e = p - pb; if (e <= 0) e = 1e-9; print d, e }')
awk -v z="$tz" -v b="$tb" -v p="$tp" -v pb="$tpb" -v d="$dz" -v e="$dp" 'BEGIN {
  printf "3D noise at 10^6 points: zq %s s (loop alone %s s), python noise.pnoise3 %s s (loop alone %s s)\n", z, b, p, pb
  printf "per point: zq noise Map %.0f ns, pnoise3 %.0f ns, ratio zq/pnoise3 %.2f\n", d * 1000, e * 1000, d / e
}'
row "3D noise per point, zq/pnoise3" "$(calc "$dz / $dp")" ""

# ---- pictures and sound ------------------------------------------------------
# A 2048 x 2048 picture written as a 64 x 64-tiled TIFF: zq's writeimage of
# a coordinate Map (evaluation, the temporary Targa, the tiles) beside
# ImageMagick's convert drawing a gradient into the same kind of file.
# Fair: the same size, tiling, depth and compression on both sides.
echo
(
  cd "$work"
  im=(convert -size 2048x2048 gradient:red-blue -type TrueColor -depth 8 -define tiff:tile-geometry=64x64)
  tz=$(best "$zq" "$here/picture_write.zq")
  tc=$(best "${im[@]}" -compress none im.tif)
  tzl=$(best "$zq" "$here/picture_write_lzw.zq")
  tcl=$(best "${im[@]}" -compress lzw im.tif)
  awk -v z="$tz" -v c="$tc" -v zl="$tzl" -v cl="$tcl" 'BEGIN {
    printf "2048x2048 tiled TIFF: zq %s s, convert %s s, zq/convert %.2f\n", z, c, z / c
    printf "  with LZW:           zq %s s, convert %s s, zq/convert %.2f\n", zl, cl, zl / cl
  }'
  echo "$(calc "$tz / $tc") $(calc "$tzl / $tcl")" >"$work/tiff_ratios"
  rm -rf "$work"/*.tif "$work"/tga "$work"/img*
)
read -r r1 r2 <"$work/tiff_ratios"
row "tiled TIFF, zq/convert" "$r1" "goal: hold"
row "tiled TIFF with LZW, zq/convert" "$r2" "goal: hold"

# Sound: a 10 s score of 8 sine voices rendered to a 16-bit WAVE file, beside
# sox synthesising and mixing the same 8 sines into the same format; as
# real-time factors (seconds of sound made per second of run time; larger
# is faster). Fair: whole processes on both sides, the same length, rate,
# sample format and channel count.
echo
mkdir -p "$work/snd"
tz=$(cd "$work/snd" && best "$zq" "$here/sound.zq")
ts=$(best sox -c 8 -r 44100 -n -b 16 -c 1 "$work/snd/sox.wav" synth 10 sine 220 sine 246.94 sine 261.63 \
  sine 293.66 sine 329.63 sine 349.23 sine 392 sine 440 remix - vol 0.1)
rm -rf "$work/snd"
# The render alone is zq's whole process less its start-up on an empty
# script (timed above), shown beside the whole-process figures, which the
# goals are about.
read -r tr < <(awk -v z="$tz" -v e="$sz" 'BEGIN { r = z - e; if (r <= 0) r = 1e-9; print r }')
awk -v z="$tz" -v s="$ts" -v r="$tr" 'BEGIN {
  printf "10 s of 8 voices: zq %s s (%.1fx real time), sox %s s (%.1fx real time), zq/sox %.2f\n", z, 10 / z, s, 10 / s, z / s
  printf "  zq render alone (less start-up): %.4f s (%.1fx real time)\n", r, 10 / r
}'
row "8 sine voices, zq real-time factor" "$(calc "10 / $tz")" "goal: at least 50"
row "8 sine voices, zq render alone, real-time factor" "$(calc "10 / $tr")" ""
row "8 sine voices, zq/sox" "$(calc "$tz / $ts")" "goal: within 1.2"

# Reading an OBJ mesh beside Assimp importing it. Fair: Assimp is asked for
# what zq computes (joined points, triangles, averaged normals, tangents;
# Assimp has no adjacency step, its joined points are what zq's adjacency
# is built from). Both sides are timed inside one program.
echo
g++ -std=c++20 -O2 -I"$top/src" "$here/obj_adjacency.cpp" "$top/build/libzqlib.a" \
  $(pkg-config --libs assimp) -o "$top/build/obj_adjacency_bench"
obj=$("${pin[@]}" "$top/build/obj_adjacency_bench" "$work/grid.obj")
echo "$obj"
row "OBJ reading, zq/assimp" "$(sed -E 's/.*zq\/assimp ([0-9.]+).*/\1/' <<<"$obj")" "goal: hold"

# ---- ray tracing -------------------------------------------------------------
# Fair: shaded against shaded, one thread each (zq's renderer has no threads;
# POV-Ray +WT1), the same size and the same number of samples: without
# antialiasing zq traces one sample at each pixel corner ((w + 1) x (h + 1))
# and POV-Ray one at each pixel (-A); the counts are printed. zq's render
# time is its run less the same script without the render (start-up and
# scene building), set against POV-Ray's own reported trace time (its
# parsing and start-up left out likewise).
# The antialiased pair sets two adaptive schemes side by side, each at the
# sample count it chooses, and prints both counts: zq at resolution (3, -1)
# traces a lattice every 8 pixels and refines it, down to half a pixel, only
# where neighbouring samples differ by more than its contrast threshold,
# interpolating the rest, so it traces far fewer samples than there are
# pixels (about 67,000 at 640 x 480, each position once); POV-Ray (+A0.3
# +AM2 +R2) traces every pixel and adds samples where neighbours differ. This
# ratio is a time for an antialiased picture, not a time per sample.
c++ -std=c++20 -O2 -I"$top/src" -DZQ_BUILD_DIR="\"$top/build\"" -c "$here/picture_samples.cpp" \
  -o "$work/picture_samples.o"
link=$(cd "$top/build" && ninja -t commands zq | tail -1 | sed -e 's/^: && //' -e 's/ && :$//' \
  -e "s#CMakeFiles/zq.dir/src/main.cpp.o#$work/picture_samples.o#" -e "s# -o zq # -o $work/picture_samples #")
(cd "$top/build" && eval "$link")
# zq_render NAME SCRIPT: render seconds and samples traced.
zq_render() {
  local d="$work/rt_$1"
  mkdir -p "$d"
  grep -v '^m = raytrace' "$2" >"$d/build.zq"
  local t b
  t=$(cd "$d" && best "$zq" "$2")
  b=$(cd "$d" && best "$zq" "$d/build.zq")
  (cd "$d" && ZQ_SAMPLE_COUNT_FILE="$d/count" ZQD="$top/build" "$work/picture_samples" "$2" </dev/null >/dev/null 2>&1)
  echo "$(awk -v t="$t" -v b="$b" 'BEGIN { r = t - b; printf "%.4f", (r > 0 ? r : 0) }') $(od -An -td8 "$d/count" | tr -d ' ')"
  rm -rf "$d"
}
# pov_render POV ARGS...: POV-Ray's trace seconds and samples.
pov_render() {
  local pov=$1; shift
  local d="$work/pov" stats trace samples
  mkdir -p "$d"
  stats=$(cd "$d" && "${pin[@]}" povray +WT1 -D +W640 +H480 "$@" "+I$pov" "+O$d/pov.png" 2>&1)
  trace=$(awk '/Trace Time:/ && match($0, /\([0-9.]+ seconds\)/) { s = substr($0, RSTART + 1, RLENGTH - 10) } END { print s + 0 }' <<<"$stats")
  # Its rays at pixels plus the extra antialiasing samples.
  samples=$(awk '/^Pixels:/ && /Samples:/ { p = $2; for (i = 1; i <= NF; ++i) if ($i == "Samples:") s = $(i + 1) } END { print p + s }' <<<"$stats")
  # Best of three trace times.
  local k t2
  for k in 1 2; do
    t2=$(cd "$d" && "${pin[@]}" povray +WT1 -D +W640 +H480 "$@" "+I$pov" "+O$d/pov.png" 2>&1 |
      awk '/Trace Time:/ && match($0, /\([0-9.]+ seconds\)/) { s = substr($0, RSTART + 1, RLENGTH - 10) } END { print s + 0 }')
    trace=$(awk -v a="$trace" -v b="$t2" 'BEGIN { print (b < a ? b : a) }')
  done
  rm -rf "$d"
  echo "$trace $samples"
}
echo
sed 's/\[resolution, int2(3, -1)\]/[resolution, int2(0, 0)]/' "$here/raytrace_picture.zq" >"$work/picture_noaa.zq"
{ sed '$d' "$here/raytrace_balls.zq"
  echo 'x = putnatr(s, nshad, [[diffrefl, 0.6, real3(1, 1, 1)]])'
  echo 'x = putnatr(s, light, [[lspointsh0, 1, real3(1, 1, 1), real3(0, 0, 0)], [lsambient, 0.1, real3(1, 1, 1)]])'
  echo 'm = raytrace(s, [[trcmsk, 1 + Tapedump], [rendersize, int2(640, 480)], [resolution, int2(0, 0)]])'
} >"$work/balls_shaded.zq"
for pairing in "CSG scene|$here/raytrace_csg.zq|$here/raytrace_depth.pov|-A" \
               "bench picture|$work/picture_noaa.zq|$here/raytrace_picture.pov|-A" \
               "1000 balls|$work/balls_shaded.zq|$here/raytrace_balls.pov|-A" \
               "bench picture, antialiased|$here/raytrace_picture.zq|$here/raytrace_picture.pov|+A0.3 +AM2 +R2"; do
  IFS='|' read -r name script pov flags <<<"$pairing"
  read -r zt zs < <(zq_render "${name// /_}" "$script")
  # shellcheck disable=SC2086
  read -r pt ps < <(pov_render "$pov" $flags)
  printf '640x480 %-28s zq render %s s, %s samples; povray trace %s s (%s), %s samples; zq/povray %s\n' \
    "$name:" "$zt" "$zs" "$pt" "$flags" "$ps" "$(calc "$zt / $pt")"
  row "ray trace, $name, zq/povray trace" "$(calc "$zt / $pt")" "$([ "$flags" = -A ] && echo 'goal: at most 1.0' || echo "adaptive, own counts: samples zq $zs, povray $ps")"
done

# ---- opening pictures -----------------------------------------------------------
# zq reads every picture through its picture helper: the image library runs
# in a child forked for the picture, under bounds, and hands the pixels back
# in a memory file. Beside it, the same library called in the reading
# process itself, the cost the helper adds to. Fair: one program does both, on the same files, after one
# open of each way not counted (the helper's start); processor time of both
# sides, the helper's and its children's included.
echo
c++ -std=c++20 -O2 -I"$top/src" -DZQ_BUILD_DIR="\"$top/build\"" "$here/picture_open.cpp" "$top/build/libzqlib.a" -lfreeimage -lz -ldl -lpthread \
  -o "$work/picture_open"
convert -size 40x30 gradient:orange-blue "$work/small.png"
convert -size 4000x4000 gradient:red-blue -attenuate 0.3 +noise Gaussian "$work/large.png"
for pic in "small.png 200" "large.png 5"; do
  set -- $pic
  read -r tin thelp < <(ZQD="$top/build" "${pin[@]}" "$work/picture_open" "$work/$1" "$2")
  printf 'openimage %s: in-process %.2f ms, through the helper %.2f ms, helper/in-process %s\n' \
    "$1" "$tin" "$thelp" "$(calc "$thelp / $tin")"
  row "openimage $1, helper/in-process" "$(calc "$thelp / $tin")" "$(calc "$thelp - $tin") ms added (processor time)"
done

# Opening a 4000 x 4000 8-bit RGB TIFF in strips of 16 rows, uncompressed,
# deflated and LZW (ImageMagick's coders, horizontal predictor), through
# zq's picture helper (zq's own reader: every strip read once and decoded
# once, checked in that decode) beside ImageMagick decoding the same file
# to raw RGB. Fair: processor time of everything each side runs (zq, its
# helper and the helper's child; convert and its threads), median of 5,
# pinned to one core; the same files. The extra time a coding costs over
# the uncompressed file is shown too, zq's against convert's.
echo
strips="$work/strips"
mkdir -p "$strips"
convert -size 4000x4000 gradient:red-blue -attenuate 0.3 +noise Gaussian -depth 8 -type TrueColor "$strips/src.miff"
declare -A tz=() tc=()
for coding in none zip lzw; do
  convert "$strips/src.miff" -depth 8 -type TrueColor -compress "$coding" -define tiff:rows-per-strip=16 \
    "$strips/$coding.tif"
  printf 'c = openimage("%s")\nsetmapdom(int2(5, 5))\nprint(evalmap(c))\n' "$strips/$coding.tif" >"$strips/$coding.zq"
  tz[$coding]=$("${pin[@]}" "$py" "$here/cpu_time.py" 5 "$zq" "$strips/$coding.zq")
  tc[$coding]=$("${pin[@]}" "$py" "$here/cpu_time.py" 5 convert "$strips/$coding.tif" -depth 8 "rgb:$strips/out.rgb")
  printf 'open 4000x4000 RGB TIFF, 16-row strips, %-5s zq %s s, convert %s s, zq/convert %s\n' "$coding:" \
    "${tz[$coding]}" "${tc[$coding]}" "$(calc "${tz[$coding]} / ${tc[$coding]}")"
  row "4000x4000 RGB TIFF strips, $coding, zq/convert" "$(calc "${tz[$coding]} / ${tc[$coding]}")" "goal: at most 1.0 (processor time)"
done
for coding in zip lzw; do
  printf '  %s over uncompressed: zq %s s more, convert %s s more\n' "$coding" "$(calc "${tz[$coding]} - ${tz[none]}")" \
    "$(calc "${tc[$coding]} - ${tc[none]}")"
  row "4000x4000 RGB TIFF strips, $coding over none, zq" "$(calc "${tz[$coding]} / ${tz[none]}")" \
    "$(calc "${tz[$coding]} - ${tz[none]}") s more (convert: $(calc "${tc[$coding]} - ${tc[none]}") s)"
done
rm -rf "$strips"

# How close the picture helper comes to its bound of processor time on a
# TIFF of many blocks: a 1 x 1,000,000 grey picture of one row a strip
# (9 MB; each strip is read, decoded and checked apart, 3-5 s of processor
# time here, and was refused in some runs while the bound followed its
# pixels alone), beside the same picture in one strip. The processor time
# of zq, its helper and the helper's child opening it (picture_memory.py
# cpu: zq's own reading of the header counted too), the least of 3, over
# the bound the child decodes it under (picture_bounds.cpp reads the
# header as zq does). Below 1 the picture opens; the bound is meant to
# keep three times the cost.
echo
blocks="$work/blocks"
mkdir -p "$blocks"
c++ -std=c++20 -O2 -I"$top/src" "$here/picture_bounds.cpp" "$top/build/libzqlib.a" -lfreeimage -lz -ldl -lpthread \
  -o "$work/picture_bounds"
(
  cd "$blocks"
  printf 'import sys\nsys.path.insert(0, "%s")\nfrom tiff_fixtures import Picture\n' "$top/tests/scripts" >make.py
  printf 'p = Picture(1, 1000000, "u", 8, 1, False)\n' >>make.py
  printf 'p.write("strips.tif", rows=1, fields={257: (4, [1000000])})\n' >>make.py
  "$py" make.py
  tiffcp -r 1000000 strips.tif one.tif
)
for pic in strips.tif one.tif; do
  read -r _ bound_seconds held < <("$work/picture_bounds" "$blocks/$pic")
  least=""
  for _ in 1 2 3; do
    t=$("$py" "$top/tests/readback/picture_memory.py" cpu "$zq" "$blocks" "$pic" | head -1)
    if [ -z "$least" ] || awk -v t="$t" -v b="$least" 'BEGIN { exit !(t < b) }'; then least=$t; fi
  done
  printf 'openimage 1 x 1000000 grey, %-10s %8d blocks: %s s, bound %d s, cost/bound %s\n' "$pic:" "$held" "$least" \
    "$bound_seconds" "$(calc "$least / $bound_seconds")"
  row "1 x 1000000 grey TIFF, $pic, cost/bound" "$(calc "$least / $bound_seconds")" \
    "$least s of a bound of $bound_seconds s ($held blocks; processor time)"
done
rm -rf "$blocks"

# Opening a 32 x 32 RGB TIFF in tiles of 16 whose first tile's count is
# short (its bytes all there, so that libtiff works the counts out and zq
# walks every directory to tell where the file's bytes belong), followed
# by directories that share arrays: 400 sharing one pair of arrays of 4096
# places, a chain of 4000 each pointing 4096 times to one small directory,
# 800 SubIFD entries of 4096 pointers each; and 400 whose overlapping
# arrays hold far more to read than the file (refused, error 164). Both
# ways of opening: whole through the picture helper (f.tif) and as an
# image map over the tile pool (f), a pixel of the first tile asked for.
# The walk that read each value of a pointer array apart and copied every
# place so far at each directory took, on these files: 400 sharing, past
# 120 s (the tile pool); the chain, past 60 s; 800 SubIFD entries, 12.8 s;
# through the helper each was refused with error 447 once its child's
# bound was spent. Fair: processor time of zq, its helper and the helper's
# child, median of 5; the picture without the directories after it beside
# them (its first tile's count as short, its one directory walked).
# Then files whose walk made a call of the file's read for each few bytes
# or held far more than the file, each beside the same file with every
# count given (no walk): a SubIFD array of 300,000 pointers, each to its
# own empty directory (1.5 MB; 2.9 s lazily, 3.0 s whole, and 600,058
# reads and 600,008 seeks before every read, entry and pointer was
# charged to one budget and read through a buffer), of 1,000,000 (5 MB;
# 9.7 s, 104 MB), a chain of 150,000 empty directories (900 KB; 1.0-1.5 s),
# and 100 directories whose arrays of places differ only in their counts
# (10 MB; each read and kept, 178 MB at the peak), and 6,000 empty
# directories laid in turn 70 KB apart (109 KB; read 12.6 MB deep before
# each fill of the walk's buffer was charged the bytes it read). And a 16 x 16 tiled
# RGB TIFF whose directory also holds 4,000 tags of type UNDEFINED naming
# the same 100,000 bytes (148 KB; 18 s and 580 MB inside zq's process
# before such a directory was refused before libtiff reads it), or 1,500
# IFD entries naming one array of 4,096 pointers (35 KB; libtiff read
# 24 MB), and a CMYK TIFF whose Exif directory holds those 4,000 tags
# (the image library read them: error 447), each beside the same picture
# without them.
echo
walk="$work/walk"
mkdir -p "$walk"
(
  cd "$walk"
  printf 'import sys\nsys.path.insert(0, "%s")\nfrom tiff_fixtures import Picture, set_block_count\n' "$top/tests/scripts" >make.py
  printf 'Picture(32, 32, "u", 8, 3, False).write("rgb.tif", tile=16)\nset_block_count("rgb.tif", "count0.tif", 0, lambda v: 5)\n' >>make.py
  printf 'Picture(16, 16, "u", 8, 3, False).write("rgb16.tif", tile=16)\n' >>make.py
  printf 'Picture(20, 8, "u", 8, 4, False).write("cmyk.tif", rows=2, photometric=5)\n' >>make.py
  "$py" make.py
  for kind in shared chain subifds overlapping pointers pointers1m empty_chain far_apart recounted; do
    "$py" "$top/tests/scripts/tiff_directories.py" count0.tif "$kind.tif" "$kind"
  done
  for kind in pointers pointers1m empty_chain far_apart recounted; do
    "$py" "$top/tests/scripts/tiff_directories.py" rgb.tif "${kind}_given.tif" "$kind"
  done
  for kind in tags ifd_entries; do
    "$py" "$top/tests/scripts/tiff_directories.py" rgb16.tif "$kind.tif" "$kind"
  done
  "$py" "$top/tests/scripts/tiff_directories.py" cmyk.tif exif_tags.tif exif_tags
)
declare -A tw=()
# open_time NAME: the processor time of opening NAME (a path in $walk)
# and reading a pixel of its first tile, printed with the file's size.
open_time() {
  printf 'c = openimage("%s/%s")\nsetmapdom(int2(5, 20))\nprint(evalmap(c))\n' "$walk" "$1" >"$walk/open.zq"
  tw[$1]=$("${pin[@]}" "$py" "$here/cpu_time.py" 5 "$zq" "$walk/open.zq")
  local file=$1
  [ "${file%.tif}" = "$file" ] && file=$file.tif
  printf 'open %-40s %s s (file %d bytes)\n' "openimage(\"$1\"):" "${tw[$1]}" "$(stat -c %s "$walk/$file")"
}
for kind in count0 shared chain subifds overlapping; do
  for way in "$kind.tif" "$kind"; do
    open_time "$way"
    [ "$kind" = count0 ] && continue
    plain=${way/$kind/count0}
    row "openimage(\"$way\")/without them" "$(calc "${tw[$way]} / ${tw[$plain]}")" \
      "${tw[$way]} s, without them ${tw[$plain]} s (processor time)"
  done
done
for kind in pointers pointers1m empty_chain far_apart recounted; do
  for way in "$kind.tif" "$kind"; do
    given=${way/$kind/${kind}_given}
    open_time "$way"
    open_time "$given"
    row "openimage(\"$way\")/counts given" "$(calc "${tw[$way]} / ${tw[$given]}")" \
      "${tw[$way]} s, with every count given ${tw[$given]} s (processor time)"
  done
done
for way in rgb16.tif rgb16 cmyk.tif; do open_time "$way"; done
for kind in tags ifd_entries exif_tags; do
  plain=rgb16
  [ "$kind" = exif_tags ] && plain=cmyk
  for way in "$kind.tif" "$kind"; do
    [ "$kind" = exif_tags ] && [ "$way" = "$kind" ] && continue  # not an image map's layout
    open_time "$way"
    without=${way/$kind/$plain}
    row "openimage(\"$way\")/without the tags" "$(calc "${tw[$way]} / ${tw[$without]}")" \
      "${tw[$way]} s, without them ${tw[$without]} s (processor time)"
  done
done
rm -rf "$walk"

# ---- importing models ------------------------------------------------------------
# zq reads every model through its import helper, under bounds of memory
# and processor time set from what the files it reads hold. Files whose
# reading cost far more than their size before those bounds, each beside a
# sound model of about the same size: a PLY of one triangle declaring
# 1,000,000 vertices and faces (about 9 s of processor time before; 10^7
# past 100 s) and one declaring 2,000,000,000 (hours), beside one giving
# its counts; COLLADA of 21 nodes each instancing the next twice (9 s and
# 2.4 GB), beside 21 each instancing the next once; an OBJ naming its
# 48 KB material library 30,000 times (23 s), beside one naming it once
# with as many lines of triangles; an OBJ of 50,000 objects of a triangle
# each (10 s: the library's cost grows with the square of the objects),
# beside one object of 50,000 triangles. The PLYs and the COLLADA are
# refused once a bound is spent (error 456); the material library is read
# once; the objects open. Fair: processor time of zq and its helper, median
# of 3, the same zq and `polyset` on both sides.
echo
models="$work/models"
mkdir -p "$models"
(
  cd "$models"
  "$py" - <<'PY2'
head = ('ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\nproperty float z\n'
        'element face %d\nproperty list uchar int vertex_indices\nend_header\n')
tri = '0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n'
open('declared.ply', 'w').write(head % (1000000, 1000000) + tri)
open('declared2e9.ply', 'w').write(head % (2000000000, 2000000000) + tri)
open('counted.ply', 'w').write(head % (3, 1) + tri + '# one triangle\n' * 2)
geometry = ('<library_geometries><geometry id="tri"><mesh><source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0'
            '</float_array><technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>'
            '<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>'
            '<vertices id="v"><input semantic="POSITION" source="#p"/></vertices><triangles count="1">'
            '<input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles></mesh></geometry>'
            '</library_geometries>\n')
def dae(name, times):
    nodes = ''.join('<node id="n%d">%s</node>\n' % (i, ('<instance_node url="#n%d"/>' % (i + 1)) * times)
                    for i in range(20)) + '<node id="n20"><instance_geometry url="#tri"/></node>\n'
    open(name, 'w').write('<?xml version="1.0"?>\n<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" '
        'version="1.4.1">\n' + geometry + '<library_nodes>\n' + nodes + '</library_nodes>\n<library_visual_scenes>'
        '<visual_scene id="s"><node id="root"><instance_node url="#n0"/></node></visual_scene>'
        '</library_visual_scenes>\n<scene><instance_visual_scene url="#s"/></scene>\n</COLLADA>\n')
dae('nested.dae', 2)
dae('chain.dae', 1)
open('m.mtl', 'w').write(''.join('newmtl m%d\nKd 0.%d 0.5 0.25\nKs 0.1 0.1 0.1\nNs 10\n' % (i, i % 10) for i in range(1000)))
tail = 'v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m5\nf 1 2 3\n'
open('named.obj', 'w').write('mtllib m.mtl\n' * 30000 + tail)
open('named_once.obj', 'w').write('mtllib m.mtl\n' + tail + 'f 1 2 3\n' * 48750)
open('objects.obj', 'w').write('v 0 0 0\nv 1 0 0\nv 0 1 0\n' + ''.join('o ob%d\nf 1 2 3\n' % i for i in range(50000)))
open('one_object.obj', 'w').write('v 0 0 0\nv 1 0 0\nv 0 1 0\n' + 'f 1 2 3\n' * 111000)
PY2
)
declare -A tm=()
for model in declared.ply declared2e9.ply counted.ply nested.dae chain.dae named.obj named_once.obj objects.obj one_object.obj; do
  printf 's = polyset("%s/%s")\n' "$models" "$model" >"$models/import.zq"
  tm[$model]=$("${pin[@]}" "$py" "$here/cpu_time.py" 3 "$zq" "$models/import.zq")
  printf 'polyset %-16s %s s (file %d bytes)\n' "$model:" "${tm[$model]}" "$(stat -c %s "$models/$model")"
done
for pair in "declared.ply counted.ply" "declared2e9.ply counted.ply" "nested.dae chain.dae" \
  "named.obj named_once.obj" "objects.obj one_object.obj"; do
  set -- $pair
  row "polyset(\"$1\")/$2" "$(calc "${tm[$1]} / ${tm[$2]}")" "${tm[$1]} s, $2 ${tm[$2]} s (processor time)"
done
rm -rf "$models"

# How close the helper comes to its bounds: the models that sound though
# large were refused by bounds set from their bytes alone (a library of
# 20,000 materials as Blender writes them, a mesh of 19,602 triangles used
# by 600 nodes, zipped models — a ZAE of 320,000 triangles, a 3MF of 2.88 M
# triangles as slicers write them, the import library's own 3MF and ZAE
# exports of 1.28 M triangles —, glTF buffers of 300 MB holding one
# triangle and of 447 MB holding 16 M, OBJs of 100,000 and 120,000 cube
# objects and of 50,000 one-triangle objects), a small model of each
# format, and the files that must stay refused (among them an OBJ face of
# 60,000 corners, alone and behind lines the library makes no object of:
# 50,074 `o` lines without a name, 100,000 indented ones, which lift no
# bound but by their bytes). Each read once by the helper alone (the
# slowest take a minute or two): its processor time and
# peak resident memory over the bounds it reads the model under
# (import_bounds.cpp counts the files as the helper does). Below 1 in both
# a model opens; a refused one reaches 1 in one of them, or is refused
# before (its mesh references past half of the machine's memory, or a
# crash of the library).
echo
bounds="$work/bounds"
mkdir -p "$bounds"
g++ -std=c++20 -O2 -I"$top/src" "$here/import_bounds.cpp" "$top/src/meshes/zqimport/model_counts.cpp" \
  -o "$work/import_bounds"
fx="$top/build/tests/model_fixtures"
(
  cd "$bounds"
  "$fx" blender_materials lib20000.mtl 20000 && "$fx" blender_library_obj materials.obj lib20000.mtl
  "$fx" forest_dae forest.dae 100 600
  "$fx" zae zipped.zae 401
  "$fx" three_mf slicer.3mf 1201
  "$fx" assimp_3mf export.3mf 801
  "$fx" assimp_zae export.zae 801
  "$fx" gltf one.gltf 0 300000000
  "$fx" gltf grid.gltf 2829 447000000
  "$fx" cubes_obj cubes100k.obj 100000
  "$fx" cubes_obj cubes120k.obj 120000
  "$fx" objects_obj objects50k.obj 50000
  "$fx" sound_obj small.obj 100000
  "$fx" sound_ply small.ply 100000
  "$fx" stl small.stl 101
  "$fx" forest_dae small.dae 100 1
  "$fx" gltf small.gltf 100 0
  "$fx" three_mf small.3mf 101
  "$fx" zae small.zae 101
  "$fx" declared_ply declared.ply 1000000
  "$fx" declared_ply declared2e9.ply 2000000000
  "$fx" nested_dae nested.dae 23
  "$fx" materials m.mtl 1000 && "$fx" named_obj named.obj 30000
  "$fx" face_obj face.obj 60000 0
  "$fx" face_obj face_unnamed.obj 60000 50074
  "$fx" indented_face_obj face_indented.obj 60000 100000
)
printf '%-16s %9s %12s %9s %8s %8s %9s %s\n' model bytes 'time s' bound t/b 'peak MB' 'bound MB' m/b
for files in "materials.obj lib20000.mtl" forest.dae zipped.zae slicer.3mf export.3mf export.zae "one.gltf one.gltf.bin" \
  "grid.gltf grid.gltf.bin" cubes100k.obj cubes120k.obj objects50k.obj small.obj small.ply small.stl small.dae \
  "small.gltf small.gltf.bin" small.3mf small.zae declared.ply declared2e9.ply nested.dae "named.obj m.mtl" \
  face.obj face_unnamed.obj face_indented.obj; do
  set -- $files
  read -r bound_memory bound_seconds < <(cd "$bounds" && "$work/import_bounds" "$@")
  { read -r seconds peak status; read -r said; } < <(cd "$bounds" && "${pin[@]}" "$py" "$here/helper_cost.py" "$top/build/zqimport" "$1")
  bytes=$(cd "$bounds" && cat "$@" | wc -c)
  tb=$(calc "$seconds / $bound_seconds"); mb=$(calc "$peak / $bound_memory")
  printf '%-16s %9d %12s %9d %8s %8d %9d %s' "$1" "$bytes" "$seconds" "$bound_seconds" "$tb" $((peak >> 20)) \
    $((bound_memory >> 20)) "$mb"
  [ "$status" = 0 ] && echo "  opens" || echo "  refused ($status): ${said#*: }"
  row "zqimport $1 cost/bound" "$(awk -v a="$tb" -v b="$mb" 'BEGIN { print (a > b ? a : b) }')" "time $tb, memory $mb"
done
rm -rf "$bounds"

# ---- GL ----------------------------------------------------------------------
# One frame of 1000 cubes, each with its own transform and colour uniform (a
# nested display list of one program and a cube), on Mesa's llvmpipe under
# Xvfb, beside the same frame drawn by PyOpenGL with the same arrays,
# program, uniforms and draw calls. Fair: both sides' set-up is timed alone
# (0 frames) and taken off, leaving 100 frames. zq's figure is the time of
# 100 waited-for GL-loop turns over 100: a turn draws at most one frame
# (passes are throttled to one in 17 ms), so a figure below 17 ms says the
# frame fits the throttle, not its exact time.
echo
cubes="$work/cubes"
mkdir -p "$cubes"
cp "$here/cubes.vert" "$here/cubes.frag" "$cubes/"
"$py" "$here/cubes_gen.py" 0 >"$cubes/c0.zq"
"$py" "$here/cubes_gen.py" 100 >"$cubes/c100.zq"
xrun=(xvfb-run -a -s '-screen 0 640x480x24')
tz0=$(cd "$cubes" && best "${xrun[@]}" "$zq" c0.zq)
tz=$(cd "$cubes" && best "${xrun[@]}" "$zq" c100.zq)
tp0=$(best "${xrun[@]}" "$py" "$here/cubes_pyopengl.py" 0)
tp=$(best "${xrun[@]}" "$py" "$here/cubes_pyopengl.py" 100)
read -r fz fp < <(awk -v z0="$tz0" -v z="$tz" -v p0="$tp0" -v p="$tp" 'BEGIN { print (z - z0) * 10, (p - p0) * 10 }')
printf '1000 cubes, one frame: zq %.1f ms, PyOpenGL %.1f ms, zq/PyOpenGL %s\n' "$fz" "$fp" "$(calc "$fz / ($fp > 0 ? $fp : 1e-9)")"
row "1000 cubes a frame, zq/PyOpenGL" "$(calc "$fz / ($fp > 0 ? $fp : 1e-9)")" ""

# ---- scene export memory ------------------------------------------------------
# The peak resident size of zq writing one scene of 295,000 triangles (a
# strip of 120 vertices, 2,500 times, after a geometry that draws nothing)
# as .pov against .obj: the POV file (12 MB) is mended after its writer
# without holding it whole. Fair: the same scene and the same zq; the
# figure is memory, not time.
echo
scene="$work/scene"
mkdir -p "$scene"
. "$top/tests/readback/scene_export_memory.bash"
export_scene "$scene"
mobj=$(export_peak "$zq" "$scene" s.obj); mpov=$(export_peak "$zq" "$scene" s.pov)
[ "$mobj" != failed ] && [ "$mpov" != failed ] || { echo "writenode peak memory: an export failed" >&2; exit 1; }
printf 'writenode peak memory: .obj %d KiB, .pov %d KiB (file %d bytes), .pov/.obj %s\n' "$mobj" "$mpov" \
  "$(stat -c %s "$scene/s.pov")" "$(calc "$mpov / $mobj")"
row "writenode peak memory, .pov/.obj" "$(calc "$mpov / $mobj")" "goal: near 1 (memory, not time)"

# The peak memory of zq and its helper processes (anonymous memory and
# memory files, sampled from /proc) opening an 8-bit CMYK picture of
# 16000 x 16000 (1 GB decoded), deflated, in tiles of 256 x 256 against
# the same in strips: the library reads the tiled one as a copy in strips
# the child makes. Fair: the same picture, values and zq; the figure is
# memory, not time.
echo
cmyk="$work/cmyk"
mkdir -p "$cmyk"
"$py" "$top/tests/readback/picture_memory.py" write "$cmyk" 16000
pstrips=$("$py" "$top/tests/readback/picture_memory.py" peak "$zq" "$cmyk" strips.tif | head -1)
ptiles=$("$py" "$top/tests/readback/picture_memory.py" peak "$zq" "$cmyk" tiles.tif | head -1)
printf 'openimage peak memory, 16000 x 16000 CMYK: strips %d KiB, tiles %d KiB\n' "$pstrips" "$ptiles"
row "openimage peak memory, tiled/strips CMYK" "$(calc "$ptiles / $pstrips")" "goal: near 1 (memory, not time)"

# The processor time of zq, its picture helper and the helper's child
# (picture_memory.py cpu) opening an 8-bit CMYK picture of 4000 x 4000,
# deflated, in tiles of 256 x 256 against the same in strips: smooth inks,
# and random inks coding cannot shrink. The library reads the tiled one as
# a copy in strips made from its tiles as it reads them. Fair: the same
# picture, values and zq; the least of three runs of each form, in turn.
for kind in pattern noise; do
  d="$work/cpu_$kind"
  mkdir -p "$d"
  "$py" "$top/tests/readback/picture_memory.py" write "$d" 4000 $kind
  cs=""; ct=""
  for _ in 1 2 3; do
    s=$("$py" "$top/tests/readback/picture_memory.py" cpu "$zq" "$d" strips.tif | head -1)
    t=$("$py" "$top/tests/readback/picture_memory.py" cpu "$zq" "$d" tiles.tif | head -1)
    if [ -z "$cs" ] || awk -v a="$s" -v b="$cs" 'BEGIN { exit !(a < b) }'; then cs=$s; fi
    if [ -z "$ct" ] || awk -v a="$t" -v b="$ct" 'BEGIN { exit !(a < b) }'; then ct=$t; fi
  done
  printf 'openimage processor time, 4000 x 4000 CMYK %s: strips %s s, tiles %s s\n' "$kind" "$cs" "$ct"
  row "openimage time, tiled/strips CMYK $kind" "$(calc "$ct / $cs")" "goal: at most 1.2 (processor time)"
done

# ---- starting programs ----------------------------------------------------------
# The time of a program start as zq makes every one (a helper, the shell of
# `system` and `edit`, the file dialog), in a process holding nothing and
# in the same process with 2 GB touched (program_start.cpp). Fair: the same
# process, program and count of starts on both sides; the least of ten
# rounds each.
echo
c++ -std=c++20 -O2 -I"$top/src" "$here/program_start.cpp" "$top/src/core/child_process.cpp" -pthread \
  -o "$work/program_start"
starts=$("${pin[@]}" "$work/program_start" 2)
echo "$starts"
row "program start beside 2 GB/bare" "$(sed -E 's/.*ratio ([0-9.]+).*/\1/' <<<"$starts")" "goal: within 1.5"

# ---- the table -----------------------------------------------------------------
echo
printf '%-48s %10s  %s\n' "case" "ratio" "note"
printf '%s\n' "${table[@]}"
