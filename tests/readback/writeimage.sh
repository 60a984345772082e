#!/usr/bin/env bash
# writeimage.sh ZQ DATDIR: pictures written by writeimage (a constant and a
# coordinate Map, 3 and 4 channels, kompres off and on) read back by
# tiffinfo, tiffcp, ImageMagick's identify and a plain Python reader.
set -u
zq=$1; export ZQD=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG
cat > w.zq <<'ZQ'
dbnd2(int2(100, 70))
k = pixel(0.2, 0.4, 0.6, 0.8)
xy = pixel(m2() ' 0, m2() ' 1, 0.5, 1)
writeimage("const3_0", Map(k), 3)
writeimage("const4_0", Map(k), 4)
writeimage("coord3_0", xy)
writeimage("coord4_0", xy, 7)
kompres(T)
writeimage("const3_1", Map(k), 1)
writeimage("const4_1", Map(k), 4)
writeimage("coord3_1", xy, 3)
writeimage("coord4_1", xy, 4)
dbnd2(int2(3, 2))
writeimage("", Map(k))
rimage("", [[transf(1, 0, 0, 1, 0, 0), Map(k)]])
ZQ
before=$(date +%s)
"$zq" w.zq </dev/null >out.txt 2>err.txt || { echo "zq failed"; cat out.txt err.txt; exit 1; }
after=$(date +%s)
fail=0
for f in const3_0 const4_0 coord3_0 coord4_0 const3_1 const4_1 coord3_1 coord4_1; do
  s=${f:5:1}; [ "${f:0:5}" = coord ] && s=${f:5:1}
  k=${f: -1}
  [ "${f:0:5}" = const ] && expect="const 51 102 153 204" || expect="coord"
  if ! info=$(tiffinfo "$f.tif" 2>&1) || grep -qi -E "warning|error" <<<"$info"; then
    echo "$f: tiffinfo: $info"; fail=1
  fi
  grep -q "Image Width: 100 Image Length: 70" <<<"$info" || { echo "$f: size: $info"; fail=1; }
  grep -q "Tile Width: 64 Tile Length: 64" <<<"$info" || { echo "$f: tiles: $info"; fail=1; }
  if [ "$k" = 1 ]; then
    grep -q "Compression Scheme: LZW" <<<"$info" || { echo "$f: not LZW"; fail=1; }
    grep -q "Predictor: horizontal differencing" <<<"$info" || { echo "$f: no predictor"; fail=1; }
  fi
  tiffcp -c none "$f.tif" "$f.tif.none" 2>cp.err && [ ! -s cp.err ] || { echo "$f: tiffcp"; cat cp.err; fail=1; }
  id=$(identify -format '%w %h %m' "$f.tif" 2>&1)
  [ "$id" = "100 70 TIFF" ] || { echo "$f: identify: $id"; fail=1; }
  python3 "$here/tiff_reader.py" "$f.tif" 100 70 "$s" "$k" $expect || fail=1
done
# Sides at and around the tile size: one tile of copies, no fill, a
# second tile column of one valid pixel.
for size in "1 1" "64 64" "65 1" "1 65"; do
  set -- $size
  n="side_$1_$2"
  printf 'dbnd2(int2(%s, %s))\nwriteimage("%s", pixel(m2() %s 0, m2() %s 1, 0.5, 1), 4)\n' "$1" "$2" "$n" "'" "'" > s.zq
  "$zq" s.zq </dev/null >/dev/null 2>&1 || { echo "$n: zq failed"; fail=1; }
  python3 "$here/tiff_reader.py" "$n.tif" "$1" "$2" 4 0 coord || fail=1
done
# Pictures without a name are named img<seconds since 1970>_, a second
# within the run of zq that wrote them.
named=$(ls img*_.tif 2>/dev/null | wc -l)
[ "$named" -ge 1 ] || { echo "no img<seconds>_.tif: $(ls)"; fail=1; }
for f in img*_.tif; do
  t=${f#img}; t=${t%_.tif}
  [[ "$t" =~ ^[0-9]+$ ]] && [ "$t" -ge "$before" ] && [ "$t" -le "$after" ] || { echo "name $f"; fail=1; }
  [ "$(identify -format '%w %h' "$f" 2>&1)" = "3 2" ] || { echo "$f: not a 3x2 picture"; fail=1; }
done
[ -z "$(ls tga)" ] || { echo "temporary files left: $(ls tga)"; fail=1; }
exit $fail
