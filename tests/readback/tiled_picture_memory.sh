#!/usr/bin/env bash
# tiled_picture_memory.sh ZQ DATDIR: a tiled picture the image library
# reads in strips costs about what its strip form costs. An 8-bit CMYK
# picture of 4000 x 4000 (64 MB decoded), deflated, in strips and in tiles
# of 256 x 256: the child hands the library the tiled one as a copy in
# strips, which is kept coded, in the child's memory, and released once
# read. The peak of zq and its helper processes (anonymous memory and
# memory files, picture_memory.py) opening the tiled one may pass the strip
# form's by an eighth of the decoded bytes at most: a copy of the decoded
# samples beside the library's bitmap would pass it by all of them. Both
# give the same values. Each is measured three times, the highest kept
# (a sampled peak can only fall short).
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
unset ZQM ZQL ZQIMG ZQMEDIA
memory=$(dirname "$0")/picture_memory.py
python3 "$memory" write "$tmp" 4000 || exit 1
fail=0
for form in strips tiles; do
  most=0
  for _ in 1 2 3; do
    python3 "$memory" peak "$zq" "$tmp" "$form.tif" >"$tmp/$form.out"
    kib=$(head -1 "$tmp/$form.out")
    [ "$kib" -gt "$most" ] && most=$kib
  done
  eval "$form=$most"
  if grep -q error "$tmp/$form.out" || ! grep -q '} end$' "$tmp/$form.out"; then
    echo "$form.tif: not opened:"; cat "$tmp/$form.out"; fail=1
  fi
done
echo "peak: strips $strips KiB, tiles $tiles KiB"
cmp -s <(tail -n +2 "$tmp/strips.out") <(tail -n +2 "$tmp/tiles.out") ||
  { echo "the forms give different values:"; diff "$tmp/strips.out" "$tmp/tiles.out"; fail=1; }
eighth=$((4000 * 4000 * 4 / 8 / 1024))
[ "$tiles" -le $((strips + eighth)) ] ||
  { echo "the tiled form costs $((tiles - strips)) KiB more than the strip form (at most $eighth)"; fail=1; }
exit $fail
