#!/usr/bin/env bash
# layers.sh ZQ DATDIR: every picture of rimage and ranimage passes tiffinfo
# and ImageMagick's identify, and ranimage names its frames by number.
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG
cat > l.zq <<'ZQ'
dbnd2(int2(130, 70))
c = Map(pixel(0.5, 0.25, 1, 1))
rimage("whole", [[transf(1, 0, 0, 1, 0, 0), c]])
rimage("turned", [[rotate(0.5, real2(0.5, 0.5)), c, m2() ' 0], [transf(1, 0, 0.2, 0, 1, 0.1, 0.3, 0, 1), c]])
ranimage("frame", [[translate(m1(), 0), c]], 3, 10, 3)
ZQ
"$zq" l.zq </dev/null >out.txt 2>err.txt || { echo "zq failed"; cat out.txt err.txt; exit 1; }
fail=0
[ "$(ls frame*.tif | tr '\n' ' ')" = "frame0003.tif frame0006.tif frame0009.tif " ] || { echo "frames: $(ls)"; fail=1; }
for f in whole turned frame0003 frame0006 frame0009; do
  if ! info=$(tiffinfo "$f.tif" 2>&1) || grep -qi -E "warning|error" <<<"$info"; then
    echo "$f: tiffinfo: $info"; fail=1
  fi
  grep -q "Image Width: 130 Image Length: 70" <<<"$info" || { echo "$f: size: $info"; fail=1; }
  grep -q "Samples/Pixel: 4" <<<"$info" || { echo "$f: samples: $info"; fail=1; }
  id=$(identify -format '%w %h %m' "$f.tif" 2>&1)
  [ "$id" = "130 70 TIFF" ] || { echo "$f: identify: $id"; fail=1; }
done
[ -z "$(ls tga)" ] || { echo "temporary files left: $(ls tga)"; fail=1; }
exit $fail
