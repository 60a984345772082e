#!/usr/bin/env bash
# failed_writes.sh ZQ DATDIR: writes that fail, under a plain file-size
# limit (ulimit -f, with SIGXFSZ at its default as every shell leaves it)
# and on a full file system. For each writer of the table zq gives the
# writer's error once, naming the file and the cause, and goes on: the
# next statement writes a small file of the same kind, which its format's
# reader reads back. The old file is byte for byte as it was, and nothing
# else is left: no hidden temporary, folder or Targa file. A full file
# system is a small tmpfs in a mount namespace of its own (root only;
# otherwise those rows say "skipped").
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
# to export whose files pass every limit below (400 geometries of 20
# triangles: some 300 KB and more in each format), beside a small one.
python3 - >"$tmp/prelude.zq" <<'PY'
print('b = translate(0, 0, -3) * prim(sbal)')
print('sp = [[1, 0.0], [2, 1.5707963267948966], [8, 0.0]]')
print('small = geode() + (setVertexArray(geometry(), [real3(0, 0, 0), real3(1, 0, 0), real3(0, 1, 0)]) + drawarrays(GLTRIANGLES, 0, 3))')
print('big = geode()')
for g in range(400):
    v = ", ".join("real3(%d, %d, 0), real3(%d, %d, 0), real3(%d, %d, 0)" % (i, g, i + 1, g, i, g + 1) for i in range(20))
    print("big = big + (setVertexArray(geometry(), [%s]) + drawarrays(GLTRIANGLES, 0, 60))" % v)
PY

# The table: a name; the limit in blocks of 512 bytes; the error; the file
# the error names (a path ending); the old files; the statement whose
# write fails; the statement that writes a small file; the command that
# reads the small file back; whether the row runs on a full tmpfs too.
cat >"$tmp/table" <<'EOF'
picture|50|222|/img/p.tif|img/p.tif|dbnd2(int2(600, 400))@x = writeimage("p", pixel(m2() ' 0, m2() ' 1, 0.5, 1))|dbnd2(int2(4, 3))@y = writeimage("s", Map(real4(0.5, 0.25, 0.75, 1)))|tiffinfo img/s.tif|full
picture_tiff|50|222|/img/u.tif|img/u.tif|dbnd2(int2(600, 400))@x = writeimage("u", Map(real4(0.5, 0.25, 0.75, 1)))|dbnd2(int2(4, 3))@y = writeimage("s", Map(real4(0.5, 0.25, 0.75, 1)))|tiffinfo img/s.tif|
raudio|50|222|s.wav|aud/s.wav|x = raudio("s.wav", 2, [[[transf(3, 0)], fsin(440) * 0.5]])|y = raudio("t.wav", 2, [[[transf(0.01, 0)], fsin(440) * 0.5]])|test "$(soxi -s aud/t.wav)" = 441|full
raudio_header|0|222|h.wav|aud/h.wav|x = raudio("h.wav", 2, [[[transf(3, 0)], fsin(440) * 0.5]])|||
posraudio|50|222|q.wav|aud/q.wav|x = posraudio("q.wav", 2, sp, [[[transf(3, 0)], real3(1, 0, 1), fsin(440) * 0.5]])|y = posraudio("t.wav", 2, sp, [[[transf(0.01, 0)], real3(1, 0, 1), fsin(440) * 0.5]])|test "$(soxi -c aud/t.wav)" = 3 && test "$(soxi -s aud/t.wav)" = 441|
writenode_obj|16|422|big.obj|osg/big.obj osg/big.mtl|w = writenode(big, "big.obj")|w = writenode(small, "small.obj")|osgconv osg/small.obj back.osgt >/dev/null 2>&1 && grep -q "3 {" back.osgt && rm back.osgt|full
writenode_ive|16|422|big.ive|osg/big.ive|w = writenode(big, "big.ive")|w = writenode(small, "small.ive")|osgconv osg/small.ive back.osgt >/dev/null 2>&1 && grep -q "3 {" back.osgt && rm back.osgt|
writenode_osgb|16|422|big.osgb|osg/big.osgb|w = writenode(big, "big.osgb")|w = writenode(small, "small.osgb")|osgconv osg/small.osgb back.osgt >/dev/null 2>&1 && grep -q "3 {" back.osgt && rm back.osgt|full
writenode_osgt|16|422|big.osgt|osg/big.osgt|w = writenode(big, "big.osgt")|w = writenode(small, "small.osgt")|osgconv osg/small.osgt back.osgb >/dev/null 2>&1 && rm back.osgb|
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
  ZQIMG=$PWD/img ZQAUD=$PWD/aud ZQOSG=$PWD/osg python3 "$tmp/run.py" "$limit" "$zq" "$report.zq" "$report"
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

while IFS='|' read -r id limit code named old big small readback full; do
  mkdir "$tmp/$id" && cd "$tmp/$id"
  problems=$(run_row "$id" "$limit" "$code" "$named" "$old" "$big" "$small" "$readback" "File too large" "$tmp/$id.report")
  cd "$tmp"
  if [ -n "$problems" ]; then
    echo "$id, ulimit -f $limit:"; echo "$problems" | sed 's/^/  /'; head -5 "$tmp/$id.report.err" | sed 's/^/  stderr: /'
    fail=1
  fi
done <"$tmp/table"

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
else
  echo "full file system: skipped (needs root to mount a tmpfs)"
fi
exit $fail
