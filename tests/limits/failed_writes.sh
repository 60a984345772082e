#!/usr/bin/env bash
# failed_writes.sh ZQ DATDIR: writes that fail, under a plain file-size
# limit (ulimit -f, with SIGXFSZ at its default as every shell leaves it)
# and on a full file system. For each writer of the table zq gives the
# writer's error once, naming the file and the cause, and goes on: the
# next statement writes a small file of the same kind, which its format's
# reader reads back. The old file is byte for byte as it was, and nothing
# else is left: no hidden temporary, folder or Targa file. A full file
# system is a small tmpfs in a mount namespace of its own (root only;
# otherwise those rows say "skipped"); on it, scene files refused by their
# names, or by their formats' rules, give those reasons, not the disk's.
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQAUD ZQOSG ZQMEDIA DISPLAY
fail=0

# Runs zq at the console on script $2 under `ulimit -f $1` ("unlimited" for
# none), SIGXFSZ at its default whatever this shell was started with; its
# output goes to $3.out and $3.err (through pipes, outside the limit), its
# exit status to $3.status.
cat >"$tmp/run.py" <<'PY'
import signal, subprocess, sys
limit, zq, script, out = sys.argv[1:5]
def default_xfsz():
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
with open(script) as stdin:
    r = subprocess.run(['bash', '-c', 'ulimit -f "$1" && exec "$2"', 'bash', limit, zq], stdin=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=default_xfsz, timeout=600)
open(out + '.out', 'wb').write(r.stdout)
open(out + '.err', 'wb').write(r.stderr)
open(out + '.status', 'w').write(str(r.returncode))
PY

# What every script starts with: a scene to trace, speakers, and a scene
# to export whose files pass every limit below (500 geometries of 20
# triangles at corners drawn at random, so that the compressed formats
# too pass 300 KB; the Inventor files, which hold no geometry, are some
# 11 KB, under a smaller limit, and neither they nor the .dot file, of
# 66 KB, fill the full file system), beside a small one.
python3 - >"$tmp/prelude.zq" <<'PY'
import random
r = random.Random(1)
print('b = translate(0, 0, -3) * prim(sbal)')
print('sp = [[1, 0.0], [2, 1.5707963267948966], [8, 0.0]]')
print('small = geode() + (setVertexArray(geometry(), [real3(0, 0, 0), real3(1, 0, 0), real3(0, 1, 0)]) + drawarrays(GLTRIANGLES, 0, 3))')
print('big = geode()')
for g in range(500):
    v = ", ".join("real3(%.6f, %.6f, %.6f)" % (r.random(), r.random(), r.random()) for i in range(60))
    print("big = big + (setVertexArray(geometry(), [%s]) + drawarrays(GLTRIANGLES, 0, 60))" % v)
PY

# The readers of the small scene's files. scene_back FILE [EXT]: osgconv
# reads FILE (as a copy of extension EXT where osgconv finds no reader by
# its own), without turning it (the OBJ reader turns y-up models to z-up),
# and the scene read holds the three corners.
scene_back() {
  local f=$1
  if [ -n "${2:-}" ]; then cp "$1" "back_in.$2" && f=back_in.$2; fi
  osgconv -O noRotation "$f" back.osgt >/dev/null 2>&1 || return 1
  local c
  for c in '0 0 0' '1 0 0' '0 1 0'; do grep -q "^ *$c *\$" back.osgt || return 1; done
}
# The .osgjs file is JSON whose vertex array holds the corners.
scene_json() {
  python3 -c 'import json, sys
def arrays(node):
    if isinstance(node, dict):
        if "Elements" in node: yield node["Elements"]
        for v in node.values(): yield from arrays(v)
    elif isinstance(node, list):
        for v in node: yield from arrays(v)
sys.exit(0 if [0, 0, 0, 1, 0, 0, 0, 1, 0] in list(arrays(json.load(open(sys.argv[1])))) else 1)' "$1"
}
# The .dot file (no Graphviz here): a whole digraph, every brace closed,
# of the geode and its geometry.
dot_back() {
  python3 -c 'import sys
t = open(sys.argv[1]).read()
ok = t.startswith("digraph") and t.rstrip().endswith("}") and t.count("{") == t.count("}")
sys.exit(0 if ok and "Geode" in t and "Geometry" in t else 1)' "$1"
}
# The Inventor and VRML 1 files hold no geometry, only the scene's frame:
# the header of the format ($2), a separator for the root, one for the
# geode and one for each of its geometries (the small scene's one), every
# brace closed, and the matrix that turns z-up to y-up; osgconv reads it.
iv_back() {
  python3 -c 'import re, sys
t = open(sys.argv[1]).read()
m = re.search(r"MatrixTransform \{\s*matrix([^}]*)\}", t)
ok = t.split("\n")[0] == sys.argv[2] and t.count("{") == t.count("}") and len(re.findall(r"\bSeparator \{", t)) == 3
ok = ok and m and [float(x) for x in m.group(1).split()] == [1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1]
sys.exit(0 if ok else 1)' "$1" "$2" && osgconv "$1" back.osgt >/dev/null 2>&1
}
export -f scene_back scene_json dot_back iv_back

# The table: a name; the limit in blocks of 512 bytes; the error; the file
# the error names (a path ending); the old files; the statement whose
# write fails; the statement that writes a small file; the command that
# reads the small file back; whether the row runs on a full tmpfs too.
# The writenode rows hold every extension that scene export writes
# (scene_export/export_pipes.h): those written through FIFOs, and those whose
# writers report a failed write themselves (.osgt, .osgx, .osgb, .osg2,
# .3ds). Each is written from a fresh start, .asc, .osg2, .osgz and .ivez
# too, whose plug-ins are named after other extensions. The nofifo_ rows
# write where no
# FIFO can be made: the writer writes its file itself, and a file it
# leaves at the limit, or a full file system, is a failed write.
cat >"$tmp/table" <<'EOF'
picture|50|222|/img/p.tif|img/p.tif|dbnd2(int2(600, 400))@x = writeimage("p", pixel(m2() ' 0, m2() ' 1, 0.5, 1))|dbnd2(int2(4, 3))@y = writeimage("s", Map(real4(0.5, 0.25, 0.75, 1)))|tiffinfo img/s.tif|full
picture_tiff|50|222|/img/u.tif|img/u.tif|dbnd2(int2(600, 400))@x = writeimage("u", Map(real4(0.5, 0.25, 0.75, 1)))|dbnd2(int2(4, 3))@y = writeimage("s", Map(real4(0.5, 0.25, 0.75, 1)))|tiffinfo img/s.tif|
raudio|50|222|s.wav|aud/s.wav|x = raudio("s.wav", 2, [[[transf(3, 0)], fsin(440) * 0.5]])|y = raudio("t.wav", 2, [[[transf(0.01, 0)], fsin(440) * 0.5]])|test "$(soxi -s aud/t.wav)" = 441|full
raudio_header|0|222|h.wav|aud/h.wav|x = raudio("h.wav", 2, [[[transf(3, 0)], fsin(440) * 0.5]])|||
posraudio|50|222|q.wav|aud/q.wav|x = posraudio("q.wav", 2, sp, [[[transf(3, 0)], real3(1, 0, 1), fsin(440) * 0.5]])|y = posraudio("t.wav", 2, sp, [[[transf(0.01, 0)], real3(1, 0, 1), fsin(440) * 0.5]])|test "$(soxi -c aud/t.wav)" = 3 && test "$(soxi -s aud/t.wav)" = 441|
writenode_obj|16|422|big.obj|osg/big.obj osg/big.mtl|w = writenode(big, "big.obj")|w = writenode(small, "small.obj")|osgconv osg/small.obj back.osgt >/dev/null 2>&1 && grep -q "3 {" back.osgt && rm back.osgt|full
writenode_ive|16|422|big.ive|osg/big.ive|w = writenode(big, "big.ive")|w = writenode(small, "small.ive")|osgconv osg/small.ive back.osgt >/dev/null 2>&1 && grep -q "3 {" back.osgt && rm back.osgt|full
writenode_osgb|16|422|big.osgb|osg/big.osgb|w = writenode(big, "big.osgb")|w = writenode(small, "small.osgb")|osgconv osg/small.osgb back.osgt >/dev/null 2>&1 && grep -q "3 {" back.osgt && rm back.osgt|full
writenode_osgt|16|422|big.osgt|osg/big.osgt|w = writenode(big, "big.osgt")|w = writenode(small, "small.osgt")|osgconv osg/small.osgt back.osgb >/dev/null 2>&1 && rm back.osgb|full
writenode_osg|16|422|big.osg|osg/big.osg|w = writenode(big, "big.osg")|w = writenode(small, "small.osg")|scene_back osg/small.osg|full
writenode_osgs|16|422|big.osgs|osg/big.osgs|w = writenode(big, "big.osgs")|w = writenode(small, "small.osgs")|scene_back osg/small.osgs osg|full
writenode_osgx|16|422|big.osgx|osg/big.osgx|w = writenode(big, "big.osgx")|w = writenode(small, "small.osgx")|scene_back osg/small.osgx|full
writenode_osg2|16|422|big.osg2|osg/big.osg2|w = writenode(big, "big.osg2")|w = writenode(small, "small.osg2")|scene_back osg/small.osg2 osgb|full
writenode_stl|16|422|big.stl|osg/big.stl|w = writenode(big, "big.stl")|w = writenode(small, "small.stl")|scene_back osg/small.stl|full
writenode_ac|16|422|big.ac|osg/big.ac|w = writenode(big, "big.ac")|w = writenode(small, "small.ac")|scene_back osg/small.ac|full
writenode_dxf|16|422|big.dxf|osg/big.dxf|w = writenode(big, "big.dxf")|w = writenode(small, "small.dxf")|scene_back osg/small.dxf|full
writenode_3ds|16|422|big.3ds|osg/big.3ds|w = writenode(big, "big.3ds")|w = writenode(small, "small.3ds")|scene_back osg/small.3ds|full
writenode_3dc|16|422|big.3dc|osg/big.3dc|w = writenode(big, "big.3dc")|w = writenode(small, "small.3dc")|scene_back osg/small.3dc|full
writenode_asc|16|422|big.asc|osg/big.asc|w = writenode(big, "big.asc")|w = writenode(small, "small.asc")|scene_back osg/small.asc 3dc|full
writenode_pov|16|422|big.pov|osg/big.pov|w = writenode(big, "big.pov")|w = writenode(small, "small.pov")|povray +Iosg/small.pov +Oback.png +W4 +H4 -D -V +WT1|full
writenode_osgjs|16|422|big.osgjs|osg/big.osgjs|w = writenode(big, "big.osgjs")|w = writenode(small, "small.osgjs")|scene_json osg/small.osgjs|full
writenode_dot|16|422|big.dot|osg/big.dot|w = writenode(big, "big.dot")|w = writenode(small, "small.dot")|dot_back osg/small.dot|
writenode_iv|4|422|big.iv|osg/big.iv|w = writenode(big, "big.iv")|w = writenode(small, "small.iv")|iv_back osg/small.iv "#Inventor V2.1 ascii"|
writenode_wrl|4|422|big.wrl|osg/big.wrl|w = writenode(big, "big.wrl")|w = writenode(small, "small.wrl")|iv_back osg/small.wrl "#VRML V1.0 ascii"|
writenode_osg_gz|16|422|big.osg.gz|osg/big.osg.gz|w = writenode(big, "big.osg.gz")|w = writenode(small, "small.osg.gz")|scene_back osg/small.osg.gz|full
writenode_osgs_gz|16|422|big.osgs.gz|osg/big.osgs.gz|w = writenode(big, "big.osgs.gz")|w = writenode(small, "small.osgs.gz")|scene_back osg/small.osgs.gz osg.gz|full
writenode_osgt_gz|16|422|big.osgt.gz|osg/big.osgt.gz|w = writenode(big, "big.osgt.gz")|w = writenode(small, "small.osgt.gz")|scene_back osg/small.osgt.gz|full
writenode_osgb_gz|16|422|big.osgb.gz|osg/big.osgb.gz|w = writenode(big, "big.osgb.gz")|w = writenode(small, "small.osgb.gz")|scene_back osg/small.osgb.gz|full
writenode_osgx_gz|16|422|big.osgx.gz|osg/big.osgx.gz|w = writenode(big, "big.osgx.gz")|w = writenode(small, "small.osgx.gz")|scene_back osg/small.osgx.gz|full
writenode_ive_gz|16|422|big.ive.gz|osg/big.ive.gz|w = writenode(big, "big.ive.gz")|w = writenode(small, "small.ive.gz")|scene_back osg/small.ive.gz|full
writenode_osgz|16|422|big.osgz|osg/big.osgz|w = writenode(big, "big.osgz")|w = writenode(small, "small.osgz")|scene_back osg/small.osgz osg.gz|full
writenode_ivez|16|422|big.ivez|osg/big.ivez|w = writenode(big, "big.ivez")|w = writenode(small, "small.ivez")|scene_back osg/small.ivez ive.gz|full
nofifo_obj|16|422|big.obj|osg/big.obj osg/big.mtl|w = writenode(big, "big.obj")|w = writenode(small, "small.obj")|scene_back osg/small.obj|full
nofifo_osgjs|16|422|big.osgjs|osg/big.osgjs|w = writenode(big, "big.osgjs")|w = writenode(small, "small.osgjs")|scene_json osg/small.osgjs|full
raytrace|40|222|/img/traced.tif|img/traced.tif|t = raytrace(b, [[trcmsk, Tapedump], [rendersize, int2(400, 300)], [renderfilename, "traced"]])|t = raytrace(b, [[trcmsk, Tapedump], [rendersize, int2(4, 3)], [renderfilename, "small"]])|tiffinfo img/small.tif|
raytrace_planes|40|400|qjpict.red|qjpict.red qjpict.grn qjpict.blu|t = raytrace(b, [[trcmsk, 1], [rendersize, int2(400, 300)]])|t = raytrace(b, [[trcmsk, 1], [rendersize, int2(4, 3)]])|test $(stat -c %s qjpict.red) = 12 && test $(stat -c %s qjpict.grn) = 12 && test $(stat -c %s qjpict.blu) = 12|
raytrace_depth|40|401|qjpict.dep|qjpict.dep|t = raytrace(b, [[trcmsk, Depthfile], [rendersize, int2(400, 300)]])|t = raytrace(b, [[trcmsk, Depthfile], [rendersize, int2(4, 3)]])|test "$(stat -c %s qjpict.dep)" = 48|full
anitrace|40|222|/img/walk0001.tif|img/walk0001.tif|m = anitrace(b, 1, 2, [[trcmsk, Tapedump], [rendersize, int2(400, 300)], [renderfilename, "walk"]])|m = anitrace(b, 1, 2, [[trcmsk, Tapedump], [rendersize, int2(4, 3)], [renderfilename, "swalk"]])|tiffinfo img/swalk0001.tif >/dev/null && tiffinfo img/swalk0002.tif|
EOF

# Every name under the current folder, hidden ones too, with the checksum
# of each file. zq runs it (system) right after the failed write, so that
# it prints between two marks on zq's own output, outside the limit.
cat >"$tmp/snapshot.sh" <<'EOF'
find . -mindepth 1 | sort | while read -r f; do
  if [ -f "$f" ]; then echo "$f $(md5sum <"$f")"; else echo "$f/"; fi
done
EOF

# Runs one row in the current (empty) folder under `ulimit -f $limit`, the
# cause expected in the error $cause; its output goes to $report.*. What
# is wrong goes to stdout.
run_row() {
  local id=$1 limit=$2 code=$3 named=$4 old=$5 big=$6 small=$7 readback=$8 cause=$9 report=${10}
  mkdir -p img/tga aud osg
  local f
  for f in $old; do head -c 1000 /dev/urandom >"$f"; done
  {
    cat "$tmp/prelude.zq"
    echo "${big//@/$'\n'}"
    echo 'print(7001)'
    echo "k = system(\"echo SNAPSHOT; bash $tmp/snapshot.sh; echo END\")"
    [ -n "$small" ] && echo "${small//@/$'\n'}"
    echo 'print(7002)'
  } >"$report.zq"
  local before; before=$(bash "$tmp/snapshot.sh")
  # A nofifo_ row runs zq where no FIFO can be made.
  local program=$zq
  [ "${id#nofifo_}" != "$id" ] && program=$tmp/zq_without_fifos
  ZQIMG=$PWD/img ZQAUD=$PWD/aud ZQOSG=$PWD/osg python3 "$tmp/run.py" "$limit" "$program" "$report.zq" "$report"
  local status; status=$(cat "$report.status")
  local out="$report.out"
  [ "$status" = 1 ] || echo "exit status $status, expected 1 (an error at the console)"
  local errors; errors=$(grep -a -c 'error ' "$out")
  [ "$errors" = 1 ] || echo "$errors errors, expected one: $(grep -a 'error ' "$out" | cut -c1-160 | tr '\n' '|')"
  local line; line=$(grep -a 'error ' "$out" | head -1)
  case "$line" in
    *"error $code: "*"$named: $cause") ;;
    *) echo "the error reads: $line; expected error $code naming ...$named: $cause" ;;
  esac
  grep -a -q ' 7001$' "$out" && grep -a -q ' 7002$' "$out" || echo "the script did not go on after the failed write"
  # Right after the failed write: every file as it was, nothing added.
  local after; after=$(sed -n '/SNAPSHOT$/,/^END$/p' "$out" | sed '1d;$d')
  [ "$after" = "$before" ] || echo "after the failed write: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | tr '\n' ' ')"
  if [ -n "$readback" ]; then
    (ulimit -f unlimited; eval "$readback") >/dev/null 2>&1 || echo "the small file does not read back: $readback"
  fi
}
export -f run_row
export tmp zq
# zq where mknod fails (tests/without_fifos.cpp), as on a file system
# without FIFOs, its temporary directory's too.
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$ZQD/tests/without_fifos" "$zq" >"$tmp/zq_without_fifos"
chmod +x "$tmp/zq_without_fifos"

while IFS='|' read -r id limit code named old big small readback full; do
  mkdir "$tmp/$id" && cd "$tmp/$id"
  problems=$(run_row "$id" "$limit" "$code" "$named" "$old" "$big" "$small" "$readback" "File too large" "$tmp/$id.report")
  cd "$tmp"
  if [ -n "$problems" ]; then
    echo "$id, ulimit -f $limit:"; echo "$problems" | sed 's/^/  /'; head -5 "$tmp/$id.report.err" | sed 's/^/  stderr: /'
    fail=1
  fi
done <"$tmp/table"

# Scene files not written, each with error 422 naming the file and its
# old file left as it was, nothing else made: the extensions refused before
# anything is written, the refusal naming the extension (on stderr too),
# the COLLADA ones among them (its plug-in writes no file of a scene, and
# reports success or a failure as it happens: 60 writes give the one
# reason each time); those no plug-in writes (the STL plug-in, loaded by
# an .stl file written first, takes .sta files but writes none: the
# reason is the one of a fresh start; the network plug-in takes files for
# addresses), of a plug-in of pictures, and a name without an extension,
# each with its reason after the name. No message names a hidden
# temporary. Then every extension that an installed plug-in declares
# it writes scenes of (tests/osg_writer_extensions.cpp) has a writenode row
# above or is one of these.
refused="flt:.flt is not written
gles:.gles is not written
osgt.gles:.gles is not written
gz:.gz is not written without
obj.gz:.obj.gz is not written
pov.gz:.pov.gz is not written
flt.gz:.flt.gz is not written
osgt.gz.gz:.gz.gz is not written
dae:the .dae plug-in writes no file
zae:the .zae plug-in writes no file"
no_file=(sta curl '*')
# The file not written (big, or big.EXT of an extension above) and the
# reason after its name.
not_written="big.sta:no plug-in writes .sta files
big.curl:no plug-in writes .curl files
big.*:no plug-in writes .* files
big.xyz:no plug-in writes .xyz files
big.png:the .png plug-in writes no scenes
big:the name has no extension, which chooses the format"
mkdir "$tmp/refused" && cd "$tmp/refused"
mkdir osg
{
  cat "$tmp/prelude.zq"
  echo 'w = writenode(small, "../../pre.stl")'
  echo 'w = writenode(small, "../../pre.dae")'
  while IFS=: read -r ext _; do printf 'w = writenode(big, "big.%s")\n' "$ext"; done <<<"$refused"
  while IFS=: read -r name _; do printf 'w = writenode(big, "%s")\n' "$name"; done <<<"$not_written"
  for i in $(seq 60); do echo 'w = writenode(small, "again.dae")'; done
  echo 'print(7001)'
} >refused.zq
while IFS=: read -r ext _; do echo "old big.$ext" >"osg/big.$ext"; done <<<"$refused"
while IFS=: read -r name _; do echo "old $name" >"osg/$name"; done <<<"$not_written"
before=$(bash "$tmp/snapshot.sh")
ZQOSG=$PWD/osg python3 "$tmp/run.py" unlimited "$zq" refused.zq refused
after=$(bash "$tmp/snapshot.sh" | grep -v '^\./refused\.')
problems=$(
  [ "$after" = "$(grep -v '^\./refused\.' <<<"$before")" ] || echo "files changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | tr '\n' ' ')"
  grep -a -q ' 7001$' refused.out || echo "the script did not reach its end"
  while IFS=: read -r ext why; do
    grep -a -q -F "error 422: scene refused or cannot write the OpenSceneGraph file: big.$ext: $why" refused.out ||
      echo "big.$ext: no error 422 naming it and '$why'"
    grep -a -q -F "big.$ext: $why" refused.err || echo "big.$ext: no refusal on stderr"
  done <<<"$refused"
  while IFS=: read -r name why; do
    awk -v want="error 422: scene refused or cannot write the OpenSceneGraph file: $name: $why" \
      'substr($0, length($0) - length(want) + 1) == want { found = 1 } END { exit !found }' refused.out ||
      echo "$name: no error 422 naming it and '$why'"
  done <<<"$not_written"
  again=$(grep -a -o -F 'error 422: scene refused or cannot write the OpenSceneGraph file: again.dae: the .dae plug-in writes no file' refused.out | wc -l)
  [ "$again" = 60 ] || echo "again.dae: $again of 60 writes give 'the .dae plug-in writes no file'"
  again=$(grep -a -c -x -F 'again.dae: the .dae plug-in writes no file' refused.err)
  [ "$again" = 60 ] || echo "again.dae: $again of 60 writes say 'the .dae plug-in writes no file' on stderr"
  # On stderr, zq's lines alone, each naming a file of the script.
  grep -a -v -E '^(big|again\.dae|\.\./\.\./pre\.(dae|stl))[^ ]*: ' refused.err | sed 's/^/not zq'"'"'s line on stderr: /'
  grep -a -h -o '[^ ]*\.big[^ /]*_[A-Za-z0-9]\{6\}[^ ]*' refused.out refused.err | sort -u | sed 's/^/a hidden temporary named: /'
  extensions=$("$ZQD/tests/osg_writer_extensions" 2>/dev/null) || echo "no list of the plug-ins' extensions"
  while read -r ext; do
    grep -q "^writenode_${ext//./_}|" "$tmp/table" || grep -q -x -F "$ext" <(cut -d: -f1 <<<"$refused"; printf '%s\n' "${no_file[@]}") ||
      echo ".$ext, written by an installed plug-in, is neither a writenode row nor refused nor known to write no file"
  done <<<"$extensions"
)
cd "$tmp"
if [ -n "$problems" ]; then
  echo "scene files not written:"; echo "$problems" | sed 's/^/  /'; head -5 "$tmp/refused/refused.err" | sed 's/^/  stderr: /'
  fail=1
fi

# Names under which no file can be written, in the extension of every
# writenode row: a directory, a link into a folder that does not exist and
# a link to a directory. Each gives one error 422 naming the file and the
# reason ("Is a directory", "No such file or directory"), the same line on
# stderr (and nothing else there); the directories and links stay as they
# were, and nothing is added.
mkdir "$tmp/unwritable" && cd "$tmp/unwritable"
mkdir osg
declare -A unwritable_why=([dir]="Is a directory" [nowhere]="No such file or directory" [todir]="Is a directory")
{
  sed -n '/^small = /p' "$tmp/prelude.zq"
  while IFS='|' read -r id _; do
    case $id in writenode_*) ;; *) continue ;; esac
    ext=${id#writenode_}; ext=${ext//_/.}
    mkdir "osg/dir.$ext"
    ln -s "nowhere/x.$ext" "osg/nowhere.$ext"
    ln -s "dir.$ext" "osg/todir.$ext"
    for n in dir nowhere todir; do printf 'w = writenode(small, "%s.%s")\n' "$n" "$ext"; done
  done <"$tmp/table"
  echo 'print(7001)'
} >unwritable.zq
before=$(bash "$tmp/snapshot.sh"; ls -l osg | awk '{print $9, $10, $11}')
ZQOSG=$PWD/osg python3 "$tmp/run.py" unlimited "$zq" unwritable.zq unwritable
after=$(bash "$tmp/snapshot.sh" | grep -v '^\./unwritable\.'; ls -l osg | awk '{print $9, $10, $11}')
problems=$(
  [ "$after" = "$(grep -v '^\./unwritable\.' <<<"$before")" ] || echo "files changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | tr '\n' ' ')"
  grep -a -q ' 7001$' unwritable.out || echo "the script did not reach its end"
  want_err=$(grep -o 'writenode(small, "[^"]*")' unwritable.zq | sed 's/.*"\(.*\)")/\1/' | while read -r name; do
    echo "$name: ${unwritable_why[${name%%.*}]}"
  done)
  while read -r line; do
    awk -v want="error 422: scene refused or cannot write the OpenSceneGraph file: $line" \
      'substr($0, length($0) - length(want) + 1) == want { found = 1 } END { exit !found }' unwritable.out ||
      echo "no error 422 reading ...$line"
  done <<<"$want_err"
  errors=$(grep -a -c 'error ' unwritable.out)
  [ "$errors" = "$(wc -l <<<"$want_err")" ] || echo "$errors errors for $(wc -l <<<"$want_err") names"
  [ "$(cat unwritable.err)" = "$want_err" ] || echo "stderr: $(diff <(echo "$want_err") unwritable.err | grep '^[<>]' | head -6 | tr '\n' ' ')"
)
cd "$tmp"
if [ -n "$problems" ]; then
  echo "names that cannot be written:"; echo "$problems" | sed 's/^/  /'
  fail=1
fi

# The shell of `system` gets SIGXFSZ at its default, as zq was started
# with it; one that zq was started with ignored stays ignored (bit 25 of
# the shell's SigIgn mask).
echo 'k = system("grep SigIgn /proc/self/status")' >child.zq
for start in default ignored; do
  if [ $start = default ]; then
    python3 "$tmp/run.py" unlimited "$zq" child.zq child
  else
    python3 -c 'import signal, subprocess, sys
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
r = subprocess.run([sys.argv[1]], stdin=open("child.zq"), stdout=subprocess.PIPE, restore_signals=False)
open("child.out", "wb").write(r.stdout)' "$zq"
  fi
  mask=$(grep -a -o 'SigIgn:[[:space:]]*[0-9a-f]*' child.out | awk '{print $2}')
  bit=$(( (0x${mask:-0} >> 24) & 1 ))
  want=$([ $start = default ] && echo 0 || echo 1)
  [ -n "$mask" ] && [ $bit = $want ] ||
    { echo "system's shell, zq started with SIGXFSZ $start: SigIgn ${mask:-missing}"; fail=1; }
done

# In a folder on a full file system: names refused before any write, each
# for its own reason ("file:reason"), holding old files that stay as they
# were. The report goes to $1.*. What is wrong goes to stdout.
full_names() {
  local report=$1
  local names="big.xyz:no plug-in writes .xyz files
big.png:the .png plug-in writes no scenes
big:the name has no extension, which chooses the format
big.flt:.flt is not written: the OpenFlight writer does not report failed writes of its temporaries
empty.3ds:a .3ds file holds only triangles, and the scene draws none
empty.stl:an .stl file holds only triangles, and the scene draws none
empty.obj:an .obj file of nothing is refused by its readers, and the scene draws nothing"
  mkdir osg
  local name why
  {
    echo 'small = geode() + (setVertexArray(geometry(), [real3(0, 0, 0), real3(1, 0, 0), real3(0, 1, 0)]) + drawarrays(GLTRIANGLES, 0, 3))'
    while IFS=: read -r name _; do
      echo "old $name" >"osg/$name"
      case $name in empty.*) printf 'w = writenode(geode(), "%s")\n' "$name" ;; *) printf 'w = writenode(small, "%s")\n' "$name" ;; esac
    done <<<"$names"
    echo 'print(7001)'
  } >"$report.zq"
  # The file system full: what fills it is cut short where it ends.
  head -c 1M /dev/zero >fill 2>/dev/null
  [ "$(df --output=avail -B1 . | tail -1)" -lt 4096 ] || echo "the file system is not full"
  ZQOSG=$PWD/osg python3 "$tmp/run.py" unlimited "$zq" "$report.zq" "$report"
  grep -a -q ' 7001$' "$report.out" || echo "the script did not reach its end"
  grep -a -o 'No space left on device' "$report.out" | head -1
  while IFS=: read -r name why; do
    awk -v want="error 422: scene refused or cannot write the OpenSceneGraph file: $name: $why" \
      'substr($0, length($0) - length(want) + 1) == want { found = 1 } END { exit !found }' "$report.out" ||
      echo "$name: no error 422 naming it and '$why'"
    [ "$(cat "osg/$name")" = "old $name" ] || echo "$name: the old file changed"
  done <<<"$names"
  local left; left=$(ls -A osg | wc -l)
  [ "$left" = 7 ] || echo "files beside the old ones: $(ls -A osg | tr '\n' ' ')"
}
export -f full_names

# The same writes on a file system that is full: a tmpfs of 256 KB.
if [ "$(id -u)" = 0 ] && unshare -m --propagation private sh -c "mount -t tmpfs -o size=256k tmpfs '$tmp'" 2>/dev/null; then
  while IFS='|' read -r id limit code named old big small readback full; do
    [ "$full" = full ] || continue
    mkdir "$tmp/full_$id"
    problems=$(unshare -m --propagation private bash -c \
      'mount -t tmpfs -o size=256k tmpfs "$1" && cd "$1" && shift && run_row "$@"' \
      bash "$tmp/full_$id" "$id" unlimited "$code" "$named" "$old" "$big" "$small" "$readback" \
      "No space left on device" "$tmp/full_$id.report")
    if [ -n "$problems" ]; then
      echo "$id, full file system:"; echo "$problems" | sed 's/^/  /'; head -5 "$tmp/full_$id.report.err" | sed 's/^/  stderr: /'
      fail=1
    fi
  done <"$tmp/table"
  # On a full file system, a name that no plug-in writes, and a scene that
  # its format's readers would refuse, get their own reasons, not the full
  # disk's: those are known before anything is written. Each old file is
  # left as it was.
  mkdir "$tmp/full_names"
  problems=$(unshare -m --propagation private bash -c \
    'mount -t tmpfs -o size=256k tmpfs "$1" && cd "$1" && full_names "$2"' bash "$tmp/full_names" "$tmp/full_names.report")
  if [ -n "$problems" ]; then
    echo "names refused on a full file system:"; echo "$problems" | sed 's/^/  /'
    fail=1
  fi
else
  echo "full file system: skipped (needs root to mount a tmpfs)"
fi
exit $fail
