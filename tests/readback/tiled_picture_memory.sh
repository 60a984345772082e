#!/usr/bin/env bash
# tiled_picture_memory.sh ZQ DATDIR: a tiled picture the image library
# reads in strips costs about what its strip form costs. 8-bit CMYK
# pictures of 4000 x 4000 (64 MB decoded), deflated, in strips and in
# tiles of 256 x 256: the child hands the library the tiled one as a copy
# in strips that is never held whole, each strip made from its tiles as
# the library reads it. The peak of zq and its helper processes (anonymous
# memory and memory files, picture_memory.py) opening the tiled one may
# pass the strip form's by at most an eighth of the decoded bytes, for
#   pattern       smooth inks, whose coded form is small;
#   noise         random inks, whose coded form is as large as the bitmap;
#   noise planes  the same, each ink in a plane of its own, whose strips
#                 the library reads a row of each plane at a time.
# A copy of the decoded samples held whole beside the library's bitmap
# passes it by all of them (the library clears its bitmap before it reads a
# strip). Both forms give the same values. Each is measured three times,
# the highest kept (a sampled peak can only fall short).
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
unset ZQM ZQL ZQIMG ZQMEDIA
memory=$(dirname "$0")/picture_memory.py
decoded=$((4000 * 4000 * 4 / 1024))
fail=0
while read -r times share kind; do
  dir=$tmp/${kind// /_}
  mkdir "$dir"
  python3 "$memory" write "$dir" 4000 $kind || exit 1
  for form in strips tiles; do
    high=0
    for _ in 1 2 3; do
      python3 "$memory" peak "$zq" "$dir" "$form.tif" >"$dir/$form.out"
      kib=$(head -1 "$dir/$form.out")
      [ "$kib" -gt "$high" ] && high=$kib
    done
    eval "$form=$high"
    if grep -q error "$dir/$form.out" || ! grep -q '} end$' "$dir/$form.out"; then
      echo "$kind $form.tif: not opened:"; cat "$dir/$form.out"; fail=1
    fi
  done
  echo "$kind: peak of strips $strips KiB, tiles $tiles KiB"
  cmp -s <(tail -n +2 "$dir/strips.out") <(tail -n +2 "$dir/tiles.out") ||
    { echo "$kind: the forms give different values:"; diff "$dir/strips.out" "$dir/tiles.out"; fail=1; }
  extra=$((decoded * times / share))
  [ "$tiles" -le $((strips + extra)) ] ||
    { echo "$kind: the tiled form costs $((tiles - strips)) KiB more than the strip form (at most $extra)"; fail=1; }
done <<'CASES'
1 8 pattern
1 8 noise
1 8 noise planes
CASES
exit $fail
