#!/usr/bin/env bash
# picture_helper_waits.sh ZQ DATDIR: zq's waits on the picture helper are
# bounded. Three helpers that never answer, each typed at the console of a
# zq of its own: the helper's child stopped (SIGSTOP) while it decodes a
# picture, the helper itself stopped between two pictures, and a stand-in
# `zqpicture` beside zq that only sleeps (the first time it is started; it
# runs the real helper after that). Each time the picture waited on gets
# 447 naming it, zq goes on to the end of its input, and the next picture
# opens, with a new helper. A hang is told by zq never reaching the end of
# its input; the loops' limits of minutes are only backstops.
set -u
zq=$1; datdir=$2; export ZQD=$datdir
tmp=$(mktemp -d)
pids=
cleanup() { [ -n "$pids" ] && kill -KILL $pids 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQMEDIA
convert -size 8x6 xc:orange small.png
cp small.png second.png; cp small.png third.png
# An XBM cut short: the image library spins on it.
printf '#define x_width 16\n#define x_height 16\nstatic char x_bits[] = {\n  0x00, ' >spin.xbm
refused="error 447: picture refused: larger or costlier than the file declares:"

# Processor time of a process in clock ticks, or empty once it is gone.
cpu_ticks() {
  [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ] && return
  awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null
}
# Waits (backstop: 5 minutes) until `what` holds; false if it never did.
wait_until() {
  for _ in $(seq 30000); do
    eval "$1" && return 0
    sleep 0.01
  done
  return 1
}
helper_of() { pgrep -P "$1" zqpicture | head -1; }
ticks=$(getconf CLK_TCK)

fail=0
# Waits for zq to reach the end of its input (or to end), then checks
# that the picture waited on got 447, that a new helper runs, and that the
# next picture opened: $1 the case, $2 zq, $3 the helper waited on, $4 the
# picture waited on, $5 the next one.
finish() {
  local how=$1 zq_pid=$2 old=$3 waited=$4 next=$5 after
  wait_until "grep -q '} end\$' $how.out || ! kill -0 $zq_pid 2>/dev/null" || true
  local was=$fail
  if ! grep -q '} end$' "$how.out"; then
    echo "$how: zq did not reach the end of its input"; fail=1
  else
    after=$(helper_of "$zq_pid")
    if [ -z "$after" ] || [ "$after" = "$old" ]; then echo "$how: no new helper"; fail=1; fi
  fi
  grep -qF "$refused $waited" "$how.out" || { echo "$how: no 447 for $waited"; fail=1; }
  if grep -q "error [0-9]*:.* $next\$" "$how.out"; then echo "$how: $next did not open"; fail=1; fi
  [ $fail = "$was" ] || { echo "--- $how:"; cat "$how.out" "$how.err"; }
  exec 4>&-
  kill -KILL "$zq_pid" 2>/dev/null
  wait "$zq_pid" 2>/dev/null
}

# The child stopped while it decodes.
mkfifo in.child
"$zq" <in.child >child.out 2>child.err &
zq_pid=$!; pids="$pids $zq_pid"
exec 4>in.child
printf 'a = openimage("small.png")\nprint("started")\n' >&4
wait_until 'grep -q "} started$" child.out' || echo "child: zq never started"
printf 'b = openimage("spin.xbm")\n' >&4
# The spinning child: the one that has spent a tenth of a second (the
# child of the first picture, should it linger, spends far less).
helper=; child=
wait_until 'helper=$(helper_of $zq_pid); [ -n "$helper" ] && for c in $(pgrep -P $helper); do
              [ "$(cpu_ticks $c)" -gt $((ticks / 10)) ] 2>/dev/null && child=$c; done; [ -n "$child" ]' ||
  echo "child: never seen at work"
pids="$pids $helper $child"
kill -STOP "$child" 2>/dev/null
printf 'c = openimage("second.png")\nprint("end")\n' >&4
finish child "$zq_pid" "$helper" spin.xbm second.png

# The helper stopped between two pictures.
mkfifo in.helper
"$zq" <in.helper >helper.out 2>helper.err &
zq_pid=$!; pids="$pids $zq_pid"
exec 4>in.helper
printf 'a = openimage("small.png")\nprint("started")\n' >&4
helper=
wait_until 'grep -q "} started$" helper.out && helper=$(helper_of $zq_pid) && [ -n "$helper" ]' ||
  echo "helper: never started"
pids="$pids $helper"
kill -STOP "$helper" 2>/dev/null
printf 'b = openimage("second.png")\nc = openimage("third.png")\nprint("end")\n' >&4
finish helper "$zq_pid" "$helper" second.png third.png

# A stand-in helper that sleeps, beside a copy of zq.
mkdir bin
cp "$zq" bin/zq
cat >bin/zqpicture <<STANDIN
#!/bin/sh
[ -e "$tmp/slept" ] && exec "$datdir/zqpicture"
: >"$tmp/slept"
exec sleep 600
STANDIN
chmod 755 bin/zqpicture
mkfifo in.sleeper
bin/zq <in.sleeper >sleeper.out 2>sleeper.err &
zq_pid=$!; pids="$pids $zq_pid"
exec 4>in.sleeper
printf 'a = openimage("small.png")\n' >&4
sleeper=
wait_until '[ -e slept ] && sleeper=$(pgrep -P $zq_pid | head -1) && [ -n "$sleeper" ]' || echo "sleeper: never started"
pids="$pids $sleeper"
printf 'b = openimage("second.png")\nprint("end")\n' >&4
finish sleeper "$zq_pid" "$sleeper" small.png second.png
exit $fail
