#!/usr/bin/env bash
# descriptor_limits.sh ZQ DATDIR: under a small limit on open descriptors
# (ulimit -n 7 to 10) zq opens a picture and then reaches the end of its
# input and exits, every time. At the lowest limits it starts under (4 to
# 7), every error keeps its own text, a scene export that fails leaves no
# hidden folder beside its name (a folder per failed export would pile
# up), and a picture or sound read or written that is refused (4 to 10)
# says why on stderr: "Too many open files". The picture helper takes
# descriptors while the GL thread starts; the thread must
# still be woken by the close at the end. Each limit is run several times,
# since which of them runs short first varies from run to run. A hang is
# told by zq not ending; the wall-clock limit is only a backstop of
# minutes.
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQMEDIA DISPLAY
convert -size 8x6 xc:orange small.png
# Good TIFFs of the layouts libtiff, the tile pool and the library read:
# 8-bit RGB and RGBA in strips, RGB in tiles, JPEG.
convert -size 32x32 gradient:red-blue -depth 8 -type TrueColor rgb.tif
convert -size 32x32 gradient:red-blue -depth 8 -alpha set -channel A -evaluate set 50% +channel rgba.tif
convert -size 32x32 gradient:red-blue -depth 8 -type TrueColor -define tiff:tile-geometry=16x16 tiles.tif
convert -size 32x32 gradient:red-blue -depth 8 -compress jpeg jpeg.tif
# The same tiled picture in three folders of the image list.
mkdir d1 d2 d3
for d in d1 d2 d3; do cp tiles.tif "$d/t.tif"; cp rgb.tif "$d/s.tif"; done
sox -n -r 8000 -c 1 -b 16 -e signed in.wav synth 0.1 sine 440
printf 'print("start")\na = openimage("small.png")\n' >open.zq

# Runs zq under the limit with no descriptors but the standard three (the
# test runner's own would count against the limit).
run_limited() {
  local fd
  for fd in $(ls /proc/$BASHPID/fd); do
    [ "$fd" -gt 2 ] && eval "exec $fd>&-"
  done
  ulimit -n "$1" || exit 2
  # "console": the script is the standard input (no descriptor of its own).
  [ "${2:-}" = console ] && exec timeout -s KILL 300 "$zq"
  exec timeout -s KILL 300 "$zq" open.zq
}

fail=0
for limit in 7 8 9 10; do
  for run in $(seq 10); do
    (run_limited "$limit") </dev/null >out 2>err
    status=$?
    if [ $status = 137 ]; then
      echo "ulimit -n $limit, run $run: zq never ended"
      exit 1  # one hang is enough: no need to wait out the backstop again
    fi
    # zq read its script (its first line printed), reached the console
    # after it (the prompt) and ended there at the end of the input.
    if [ $status != 0 ] && [ $status != 1 ]; then
      echo "ulimit -n $limit, run $run: exit status $status"; cat err; fail=1
    elif [ "$(head -1 out)" != start ] || [ "$(tail -c 2 out)" != "} " ]; then
      echo "ulimit -n $limit, run $run: zq did not reach the end of its input:"; cat out err; fail=1
    fi
  done
done
# The error messages are read once, at start: with no descriptor left for
# the message file, an error still reads as itself, not as "I/O error at
# opening errormessage file". The exports fail (their plug-ins cannot be
# loaded, or their files made), and leave nothing.
cat >export.zq <<'EOF'
g = setVertexArray(geometry(), [real3(0, 0, 0), real3(1, 0, 0), real3(0, 1, 0)]) + drawarrays(GLTRIANGLES, 0, 3)
e = geode() + g
w = writenode(e, "a.obj")
w = writenode(e, "b.osgt")
w = writenode(e, "c.stl")
print(nosuchname)
EOF
# The sanitizers' own checks need descriptors (UndefinedBehaviorSanitizer
# tests memory through a pipe, and calls a good object bad when it cannot
# make one): under them the limits below 7 are not tested.
lowest=(4 5 6 7)
if ldd "$zq" | grep -q -E 'lib(a|ub|t)san'; then
  echo "ulimit -n 4 to 6: not tested in a sanitizer build"
  lowest=(7)
fi
for limit in "${lowest[@]}"; do
  for run in $(seq 5); do
    (run_limited "$limit" console) <export.zq >out 2>err
    status=$?
    [ $status = 137 ] && { echo "ulimit -n $limit, run $run: zq never ended"; exit 1; }
    if grep -a -q 'I/O error at opening errormessage file' out; then
      echo "ulimit -n $limit, run $run: an error without its text:"; grep -a 'error' out | head -3; fail=1
    fi
    grep -a -q 'error 127: name not defined or without a value: nosuchname$' out ||
      { echo "ulimit -n $limit, run $run: the last error is missing or wrong:"; grep -a 'error' out | head -5; fail=1; }
    left=$(find . -maxdepth 1 -name '.*_*' | tr '\n' ' ')
    [ -z "$left" ] || { echo "ulimit -n $limit, run $run: left: $left"; fail=1; find . -maxdepth 1 -name '.*_*' -exec rm -rf {} +; }
  done
done
# A file refused for want of descriptors says so: each case's script is
# the standard input, and at each limit where its built-in gives an error,
# stderr holds the reason with what could not be opened: the user's file
# (never a temporary of zq's own), the picture helper or a library; never
# a damaged file. A search along the image list (ZQIMG: three folders that
# each hold the picture) stops where no descriptor is left, and says so
# once. The other files are named by absolute paths, which need no image
# or audio directory.
# case|file named|script (@ between lines)
cat >reasons <<EOF
openimage|$tmp/small.png|a = openimage("$tmp/small.png")
tiff_rgb|$tmp/rgb.tif|a = openimage("$tmp/rgb.tif")
tiff_rgba|$tmp/rgba.tif|a = openimage("$tmp/rgba.tif")
tiff_tiles|$tmp/tiles.tif|a = openimage("$tmp/tiles.tif")
tiff_jpeg|$tmp/jpeg.tif|a = openimage("$tmp/jpeg.tif")
searched_map|$tmp/d1/t.tif|a = openimage("t")
searched_tiff|$tmp/d1/s.tif|a = openimage("s.tif")
raudio|$tmp/s.wav|s = raudio("$tmp/s.wav", 2, [[[transf(0.01, 0)], Map(0.5)]])
opensound|$tmp/in.wav|s = opensound("$tmp/in.wav")
writeimage|$tmp/p.tif|dbnd2(int2(4, 4))@x = writeimage("$tmp/p", Map(pixel(0, 0, 1, 1)))
EOF
tried=("${lowest[@]}" 8 9 10)
while IFS='|' read -r case file script; do
  printf '%s\nprint("end")\n' "${script//@/$'\n'}" >"$case.zq"
  refused=0
  for limit in "${tried[@]}"; do
    for run in $(seq 3); do
      (ZQIMG="$tmp/d1 $tmp/d2 $tmp/d3" run_limited "$limit" console) <"$case.zq" >out 2>err
      [ $? = 137 ] && { echo "$case, ulimit -n $limit, run $run: zq never ended"; exit 1; }
      grep -a -q 'error' out || continue
      refused=$((refused + 1))
      grep -a -q -E "^($file|.*zqpicture: .*|.*library .*): Too many open files$" err ||
        { echo "$case, ulimit -n $limit, run $run: refused without a reason:"; grep -a 'error' out; cat err; fail=1; }
      if grep -a -q 'damaged' err || [ "$(grep -a -c 'Too many open files' err)" != 1 ]; then
        echo "$case, ulimit -n $limit, run $run: not the limit, said once:"; cat err; fail=1
      fi
    done
  done
  if [ $refused = 0 ]; then
    echo "$case: never refused under ulimit -n ${tried[*]}: not tested"
    # From 4 on, each of them is refused somewhere.
    [ "${tried[0]}" = 4 ] && fail=1
  fi
done <reasons
exit $fail
