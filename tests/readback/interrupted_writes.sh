#!/usr/bin/env bash
# interrupted_writes.sh ZQ DATDIR: zq ended while it writes. SIGKILL during a
# depth-only ray trace leaves the old depth file whole; every signal that
# ends zq in ordinary use (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) during
# a picture, an audio render or a depth-only ray trace leaves the old files
# whole, removes the temporaries being written and ends zq with the
# signal's status; so does a reader of zq's output that goes away
# (zq script | head -2) while a work thread draws a picture. Every wait is
# for a state (a file open, a temporary there), with a backstop of minutes.
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQAUD
# Job control: a background job of a script otherwise starts with SIGINT
# ignored, as an interactive zq's never is.
set -m
mkdir img img/tga aud
export ZQIMG="$PWD/img" ZQAUD="$PWD/aud"
fail=0
# SIGQUIT would leave a core file among the files compared.
ulimit -c 0

# Waits until process $1 has a file open whose path matches $2 (false when
# the process ended first; backstop: 5 minutes).
wait_for_open() {
  for _ in $(seq 30000); do
    ls -l /proc/"$1"/fd/ 2>/dev/null | grep -q -E "$2" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}
# Every name under the folders zq writes, hidden ones too, with its checksum.
snapshot() { find . img img/tga aud -maxdepth 1 \( -type f -o -type d \) ! -name '*.zq' | sort | while read -r f; do
  if [ -f "$f" ]; then echo "$f $(md5sum < "$f")"; else echo "$f/"; fi; done; }

# Whole old files: a depth file of a 2000 x 1500 render, a picture, a sound.
python3 - <<'PY'
import os
open('qjpict.dep', 'wb').write(bytes(range(256)) * (12000000 // 256) + bytes(12000000 % 256))
open('img/p.tif', 'wb').write(os.urandom(100000))
open('aud/s.wav', 'wb').write(os.urandom(100000))
PY
cat > depth.zq <<'EOF'
ball = "%1 > 0 ? translate(%1 * 0.02 - 1, 0, -3 - %1 * 0.02) * prim(sbal) + ball(%1 - 1) : translate(0, 0, -10) * prim(sbal)"
m = raytrace(ball(100), [[trcmsk, Depthfile], [rendersize, int2(2000, 1500)]])
EOF
cat > picture.zq <<'EOF'
dbnd2(int2(3000, 2000))
x = writeimage("p", pixel(m2() ' 0, m2() ' 1, 0.5, 1))
EOF
cat > sound.zq <<'EOF'
x = raudio("s.wav", 2, [[[transf(300, 0)], fsin(440) * 0.5]])
EOF

# SIGKILL at three moments of the depth pass: the file is the old one, or
# the new one when the render was through before the kill came.
mkdir full && (cd full && "$zq" ../depth.zq </dev/null >/dev/null 2>&1)
new=$(md5sum < full/qjpict.dep); rm -rf full
old=$(md5sum < qjpict.dep)
for delay in 0 0.3 0.8; do
  "$zq" depth.zq </dev/null >/dev/null 2>&1 &
  pid=$!
  wait_for_open $pid 'qjpict\.dep' || { echo "depth: the render never opened its file"; fail=1; }
  sleep $delay
  kill -KILL $pid
  wait $pid 2>/dev/null
  got=$(md5sum < qjpict.dep)
  [ "$got" = "$old" ] || [ "$got" = "$new" ] ||
    { echo "depth: neither the old nor the new file after SIGKILL at +$delay s ($(stat -c %s qjpict.dep) bytes)"; fail=1; }
done
find . -maxdepth 1 -name '.qjpict.dep*' -delete  # what SIGKILL leaves, nothing can remove

# Each signal while the picture's lines go to its Targa file, while the
# sound is rendered and while the depth file is written.
for run in "picture /img/tga/" "sound /aud/" "depth /\.qjpict\.dep_"; do
  for sig in INT TERM HUP QUIT PIPE; do
    set -- $run
    before=$(snapshot)
    "$zq" "$1.zq" </dev/null >/dev/null 2>&1 &
    pid=$!
    wait_for_open $pid "$2" || { echo "$1: the render never opened a file matching $2"; fail=1; }
    kill -"$sig" $pid
    wait $pid 2>/dev/null
    status=$?
    want=$((128 + $(kill -l "$sig")))
    [ $status = $want ] || { echo "$1: exit status $status after SIG$sig, expected $want"; fail=1; }
    after=$(snapshot)
    [ "$after" = "$before" ] || { echo "$1: after SIG$sig:"; diff <(echo "$before") <(echo "$after"); fail=1; }
  done
done

# zq script | head -2, the reader gone while a work thread draws a picture
# (the reader waits until the picture's Targa file is there before it goes;
# zq prints on and on, so its next write meets the closed pipe).
cat > pipe.zq <<'EOF'
dbnd2(int2(3000, 2000))
pic = "writeimage(""p"", pixel(m2() ' 0, m2() ' 1, 0.5, 1))"
a = thread(pic)
talk = "print(%1); talk(%1 + 1)"
talk(0)
EOF
targa_there() { [ -n "$(ls -A img/tga)" ]; }
before=$(snapshot)
"$zq" pipe.zq </dev/null 2>/dev/null | {
  head -2 >/dev/null
  for _ in $(seq 30000); do targa_there && break; sleep 0.01; done
  targa_there || echo "pipe: the picture never began" >&2
}
status=${PIPESTATUS[0]}
[ "$status" = 141 ] || { echo "pipe: exit status $status when the reader went, expected 141"; fail=1; }
after=$(snapshot)
[ "$after" = "$before" ] || { echo "pipe: after the reader went:"; diff <(echo "$before") <(echo "$after"); fail=1; }
exit $fail
