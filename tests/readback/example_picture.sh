#!/usr/bin/env bash
# example_picture.sh ZQ DATDIR: examples/picture.zq runs without a display,
# prints what it promises, and leaves a picture tiffinfo and identify read.
set -u
zq=$1; export ZQD=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG DISPLAY
"$zq" "$here/../../examples/picture.zq" </dev/null >out.txt 2>err.txt || { echo "zq failed"; cat out.txt err.txt; exit 1; }
# The bottom-left pixel has no red or green; the top-right one nearly all.
printf '%s\n' "wrote picture.tif" " 0.0" " 0.0" " 0.0" " 1.0" " 1.0" " 0.99608" " 0.03137" " 1.0" > want.txt
printf '} ' >> want.txt
cmp -s out.txt want.txt || { echo "output differs:"; diff want.txt out.txt; exit 1; }
info=$(tiffinfo picture.tif 2>&1) || { echo "$info"; exit 1; }
grep -q "Image Width: 256 Image Length: 192" <<<"$info" || { echo "$info"; exit 1; }
[ "$(identify -format '%w %h' picture.tif 2>&1)" = "256 192" ] || { echo "identify failed"; exit 1; }
