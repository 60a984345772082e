#!/usr/bin/env bash
# scene_writers.sh ZQ DATDIR: every extension writenode writes, against a
# table of scenes (every primitive mode, every binding of normals and
# colours, arrays short and long) and seeded random scenes
# (scene_writer_cases.py). One zq a extension writes them all, each under
# a time bound that is only a backstop (minutes): a writer that never
# returns hits it, and fails the test. Each case then has the outcome its
# own rule gives (scene_writer_cases.py, outcome): written, with no error,
# and read back by every reader of its format installed (OpenSceneGraph's,
# Assimp's, POV-Ray); or refused with error 422 and the rule's reason,
# and no file. An .osgjs file's arrays all hold one element a vertex, a
# set of patches left out of a file is said on stderr, naming the file,
# and no message names a hidden temporary.
set -u
zq=$1; export ZQD=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQAUD ZQOSG ZQMEDIA DISPLAY
# Every extension of failed_writes.sh's writenode rows: those scene export
# writes.
exts=$(grep -o '^writenode_[a-z0-9_]*' "$here/failed_writes.sh" | sed 's/^writenode_//; s/_/./g')
[ -n "$exts" ] || { echo "no extensions"; exit 1; }
for ext in $exts; do
  mkdir "$ext"
  python3 "$here/scene_writer_cases.py" script "$ext" >"$ext.zq" || exit 1
done
# Two at a time, each zq at the console of its own folder.
printf '%s\n' $exts | xargs -P 2 -I{} bash -c \
  'cd "$1" && ZQOSG=$PWD timeout -k 10 300 "$2" <"../$1.zq" >"../$1.out" 2>"../$1.err"; echo $? >"../$1.status"' \
  bash {} "$zq"
python3 "$here/scene_writer_cases.py" check $exts
