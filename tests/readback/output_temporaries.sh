#!/usr/bin/env bash
# output_temporaries.sh ZQ DATDIR: the temporaries zq writes its files
# through, end to end.
# - Names of 255 bytes and paths of PATH_MAX - 1 bytes are written by
#   writeimage and raudio (the temporary beside each is shortened to fit)
#   and read back by tiffinfo and sox.
# - A file made chmod 600 (and given another group, where the process may)
#   keeps its mode and group when a picture, a sound, a depth file or a
#   scene (.osgt) is written over it; the new files read back.
# - More than 64 scene exports at once (work threads), then SIGINT: no
#   temporary is left, and zq ends by the signal.
# - exit while work threads export: no temporary is left (several runs).
# Every wait is for a state (a file there, a process gone), with a backstop
# of minutes.
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQAUD ZQOSG
# Job control: a background job of a script otherwise starts with SIGINT
# ignored, as an interactive zq's never is.
set -m
fail=0
say() { echo "$*"; fail=1; }

# Waits until command "$2..." succeeds or process $1 is gone (backstop: 5
# minutes); false when it never did.
wait_until() {
  local pid=$1; shift
  for _ in $(seq 30000); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || { "$@"; return; }
    sleep 0.01
  done
  return 1
}
hidden_count() { find "$1" -maxdepth 1 -name '.*' ! -name . 2>/dev/null | wc -l; }
more_than() { [ "$(hidden_count "$1")" -gt "$2" ]; }
# A scene of a triangle, and its export once on the main thread first (the
# scene writers' plug-in is loaded then, not by many threads at once).
SCENE='g = setVertexArray(geometry(), [real3(0, 0, 0), real3(1, 0, 0), real3(0, 1, 0)]) + drawarrays(GLTRIANGLES, 0, 3)
e = geode() + g
w = writenode(e, "first.osgt")
loop = "writenode(e, %1); loop(%1)"
go = "%1 > 0 ? go(%1 - 1, thread(loop, sprintf(""s%d.osgt"", %1))) : %2"'

# ---- long names and paths -----------------------------------------------------------
mkdir -p long/img long/aud
python3 - "$PWD/long" <<'PY'
import os, sys
root = sys.argv[1]
def deep_dir(component):
    """A directory under root whose path leaves exactly room for a name of component bytes in 4095."""
    d = os.path.join(root, 'deep%d' % component)
    while True:
        rest = 4095 - component - 1 - len(d)
        if rest == 0:
            break
        d += '/' + ('d' * (200 if rest > 250 else rest - 1))
    os.makedirs(d)
    return d
pic = deep_dir(204) + '/' + 'p' * 200          # + ".tif": 4095 bytes
snd = deep_dir(255) + '/' + 's' * 255          # 4095 bytes, a 255-byte name
names = {'pic_long': pic + '.tif', 'snd_long': snd,
         'pic_name': root + '/img/' + 'a' * 251 + '.tif', 'snd_name': root + '/aud/' + 'w' * 255}
for k, v in names.items():
    assert len(os.path.basename(v)) <= 255 and len(v) <= 4095, k
    open(os.path.join(root, k), 'w').write(v)
with open(os.path.join(root, 'long.zq'), 'w') as f:
    f.write('dbnd2(int2(4, 3))\n')
    f.write('x = writeimage("%s", Map(real4(0.5, 0.25, 0.75, 1)))\n' % pic)
    f.write('y = raudio("%s", 2, [[[transf(0.01, 0)], fsin(440) * 0.5]])\n' % snd)
    f.write('x2 = writeimage("%s", Map(real4(0.5, 0.25, 0.75, 1)))\n' % ('a' * 251))
    f.write('y2 = raudio("%s", 2, [[[transf(0.01, 0)], fsin(440) * 0.5]])\n' % ('w' * 255))
PY
# At the console: an error ends only its own statement.
(cd long && ZQIMG="$PWD/img" ZQAUD="$PWD/aud" timeout 300 "$zq" <long.zq >out.txt 2>&1) ||
  say "long names: zq failed: $(grep error long/out.txt | cut -c1-200)"
for k in pic_long pic_name snd_long snd_name; do
  f=$(cat "long/$k")
  # Read back from the file's own directory: the tools take the path.
  ( cd "$(dirname "$f")" &&
    case $k in
      pic*) tiffinfo "$(basename "$f")" 2>&1 | grep -q 'Image Width: 4 Image Length: 3' ;;
      snd*) [ "$(sox --i -r "$(basename "$f")" 2>/dev/null)" = 44100 ] ;;
    esac ) || say "long names: $k (${#f} bytes) not written or not read back"
done
[ -z "$(find long -name '.*')" ] || say "long names: temporaries left: $(find long -name '.*' | cut -c1-120)"

# ---- modes and groups kept ----------------------------------------------------------
mkdir -p modes/img modes/aud
# A group other than the process's own: any for root, else a supplementary one.
group=$(id -g)
if [ "$(id -u)" = 0 ]; then group=$(( $(id -g) + 4242 ));
else for g in $(id -G); do [ "$g" != "$(id -g)" ] && group=$g; done; fi
files="img/p.tif aud/s.wav qjpict.dep scene.osgt"
for f in $files; do
  echo old > "modes/$f"; chmod 600 "modes/$f"; chgrp "$group" "modes/$f" 2>/dev/null || true
done
ln modes/qjpict.dep modes/old.dep
cat > modes/modes.zq <<'EOF'
dbnd2(int2(4, 3))
x = writeimage("p", Map(real4(0.5, 0.25, 0.75, 1)))
y = raudio("s.wav", 2, [[[transf(0.01, 0)], fsin(440) * 0.5]])
m = raytrace(translate(0, 0, -3) * prim(sbal), [[trcmsk, Depthfile], [rendersize, int2(4, 3)]])
g = setVertexArray(geometry(), [real3(0, 0, 0), real3(1, 0, 0), real3(0, 1, 0)]) + drawarrays(GLTRIANGLES, 0, 3)
n = writenode(geode() + g, "scene.osgt")
EOF
(cd modes && ZQIMG="$PWD/img" ZQAUD="$PWD/aud" timeout 300 "$zq" <modes.zq >out.txt 2>&1) ||
  say "modes: zq failed: $(grep error modes/out.txt | cut -c1-200)"
for f in $files; do
  got=$(stat -c '%a %g' "modes/$f")
  [ "$got" = "600 $group" ] || say "modes: $f is $got after the rewrite, was 600 $group"
  echo old | cmp -s - "modes/$f" && say "modes: $f not rewritten"
done
[ "$(cat modes/old.dep)" = old ] || say "modes: a hard link to the old depth file lost the old data"
tiffinfo modes/img/p.tif 2>&1 | grep -q 'Image Width: 4' || say "modes: the picture does not read back"
[ "$(sox --i -r modes/aud/s.wav 2>/dev/null)" = 44100 ] || say "modes: the sound does not read back"
osgconv modes/scene.osgt modes/back.obj >/dev/null 2>&1 && grep -q '^v ' modes/back.obj ||
  say "modes: the scene does not read back"

# ---- more than 64 temporaries at once, then SIGINT ----------------------------------
mkdir many
cat > many/many.zq <<EOF
$SCENE
t = go(72, 0)
spin = "isready(%1) ? T : spin(%1)"
spin(t)
EOF
(cd many && exec "$zq" many.zq </dev/null >out.txt 2>&1) &
pid=$!
wait_until $pid more_than many 64 || say "many: never more than 64 temporaries at once ($(hidden_count many))"
kill -INT $pid
wait $pid
status=$?
[ $status = 130 ] || say "many: exit status $status after SIGINT, expected 130"
[ "$(hidden_count many)" = 0 ] || say "many: $(hidden_count many) temporaries left after SIGINT"

# ---- exit while work threads write --------------------------------------------------
mkdir ending
cat > ending/ending.zq <<EOF
$SCENE
t = go(16, 0)
x = system("until ls -a | grep -q '^\.s'; do :; done")
exit
EOF
for run in $(seq 10); do
  (cd ending && timeout 300 "$zq" ending.zq </dev/null >out.txt 2>&1)
  status=$?
  [ $status = 0 ] || say "exit: run $run: status $status: $(head -c 300 ending/out.txt)"
  [ "$(hidden_count ending)" = 0 ] && continue
  say "exit: run $run left $(ls -a ending | grep '^\.[^.]')"
  find ending -maxdepth 1 -name '.*' ! -name . -exec rm -rf {} +
done
exit $fail
