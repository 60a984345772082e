#!/usr/bin/env bash
# companions_beside.sh ZQ DATDIR: zq runs only the helpers and the module
# beside its own executable (the picture helper zqpicture, the model-import
# helper zqimport, the scene-export module zqosg.so), never another copy.
# A copy of zq with none of them beside it, and one beside links that lead
# nowhere, each give the error naming the one beside it, with the system's
# reason on stderr. zq reached through a link in a folder of broken ones
# runs those beside the executable the link leads to.
set -u
zq=$1; datdir=$2; export ZQD=$datdir
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQMEDIA ZQOSG
convert -size 8x6 xc:orange small.png
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >t.obj
companions="zqpicture zqimport zqosg.so"
mkdir none dangling linked real
for d in none dangling real; do cp "$zq" "$d/zq"; done
for c in $companions; do
  ln -s "$tmp/nowhere/$c" "dangling/$c"
  ln -s "$datdir/$c" "real/$c"
  printf 'not run\n' >"linked/$c"
done
ln -s ../real/zq linked/zq
fail=0

# What each companion is used by, and the error when it is not there.
while IFS='|' read -r name statement error; do
  for d in none dangling; do
    printf '%s\n' "$statement" | "$d/zq" >"$d.$name.out" 2>"$d.$name.err"
    grep -qF "$error" "$d.$name.out" && grep -qF "$tmp/$d/$name" "$d.$name.out" "$d.$name.err" &&
      grep -qF "$tmp/$d/$name: " "$d.$name.err" && grep -qF "No such file or directory" "$d.$name.err" ||
      { echo "$d/$name:"; cat "$d.$name.out" "$d.$name.err"; echo; fail=1; }
  done
  printf '%s\nprint("end")\n' "$statement" | linked/zq >"linked.$name.out" 2>"linked.$name.err"
  if grep -q error "linked.$name.out" || ! grep -q '} end$' "linked.$name.out"; then
    echo "linked/$name:"; cat "linked.$name.out" "linked.$name.err"; echo; fail=1
  fi
done <<'CASES'
zqpicture|p = openimage("small.png")|error 448: cannot start a helper program:
zqimport|s = polyset("t.obj")|error 448: cannot start a helper program:
zqosg.so|g = geode()|error 445: cannot open the scene-export module:
CASES
exit $fail
