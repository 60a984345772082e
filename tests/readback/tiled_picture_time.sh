#!/usr/bin/env bash
# tiled_picture_time.sh ZQ DATDIR: a tiled picture the image library
# reads in strips costs at most 1.2 times the processor time of its strip
# form (and a quarter of a second besides, for a start-up's worth of
# noise). 8-bit CMYK pictures of 4000 x 4000, deflated, in strips and in
# tiles of 256 x 256: smooth inks ("pattern") and random ones ("noise").
# The library reads the tiled one as a copy in strips whose tiles are
# decoded as it reads them, each once. The time is that of zq, its
# picture helper and the helper's child for the picture (picture_memory.py
# cpu), processor time, not wall-clock: the least of three runs of each
# form, taken in turn, so that a busy machine slows both alike.
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
unset ZQM ZQL ZQIMG ZQMEDIA
memory=$(dirname "$0")/picture_memory.py
fail=0
for kind in pattern noise; do
  dir=$tmp/$kind
  mkdir "$dir"
  python3 "$memory" write "$dir" 4000 $kind || exit 1
  strips=""; tiles=""
  for _ in 1 2 3; do
    for form in strips tiles; do
      python3 "$memory" cpu "$zq" "$dir" "$form.tif" >"$dir/$form.out"
      grep -q '} opened$' "$dir/$form.out" || { echo "$kind $form.tif: not opened:"; cat "$dir/$form.out"; exit 1; }
      t=$(head -1 "$dir/$form.out")
      least=${!form}
      if [ -z "$least" ] || awk -v t="$t" -v l="$least" 'BEGIN { exit !(t < l) }'; then eval "$form=$t"; fi
    done
  done
  echo "$kind: processor time of strips $strips s, tiles $tiles s"
  awk -v t="$tiles" -v s="$strips" 'BEGIN { exit !(t <= 1.2 * s + 0.25) }' ||
    { echo "$kind: the tiled form costs more than 1.2 times the strip form"; fail=1; }
done
exit $fail
