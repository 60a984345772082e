#!/usr/bin/env bash
# picture_helper_waits.sh ZQ DATDIR: zq's waits on the picture helper decide
# by state. Each case is typed at the console of a zq of its own, all side
# by side:
#   slowed   the child reading a 1500 x 1500 PNG is stopped 5 seconds at a
#            time, ten times, and let run only until it has gained a tick
#            of processor time: it is waited for, and the picture gives the
#            values it gives unslowed;
#   child    the child stopped (SIGSTOP) while the library spins on a file;
#   helper   the helper itself stopped between two pictures;
#   killed   the helper killed (SIGKILL) while its child works;
#   sleeper  a stand-in `zqpicture` beside a copy of zq that only sleeps the
#            first time it is started (it runs the real helper after that).
# A stopped child or helper, and a helper that ended, give 453 naming the
# picture; the sleeper, which never gave a first answer, gives 448 naming
# it. The one ended is gone (and reaped), zq goes on to the end of its
# input, and the next picture opens with a new helper. A hang is told by zq never reaching the end of its
# input; the loops' limits of minutes are only backstops.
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
convert -size 1500x1500 gradient:red-blue -attenuate 0.3 +noise Gaussian big.png
# An XBM cut short: the image library spins on it.
printf '#define x_width 16\n#define x_height 16\nstatic char x_bits[] = {\n  0x00, ' >spin.xbm
stopped="error 453: picture helper stopped answering:"
not_started="error 448: cannot start a helper program:"

# Processor time of a process in clock ticks, or empty once it is gone or
# a zombie.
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
# Whether process $1 has ended and zq ($2) has nothing of it left to reap
# (a child of the helper is reaped by whoever adopts it).
gone() {
  local s; s=$(ps -o stat=,ppid= -p "$1" 2>/dev/null)
  [ -z "$s" ] || { [ "${s:0:1}" = Z ] && [ "$(awk '{ print $2 }' <<<"$s")" != "$2" ]; }
}
ticks=$(getconf CLK_TCK)
fail=0

# start NAME [ZQ]: a zq reading the FIFO in.NAME, written through the
# descriptor in fd_NAME; its process id in pid_NAME.
start() {
  mkfifo "in.$1"
  "${2:-$zq}" <"in.$1" >"$1.out" 2>"$1.err" &
  eval "pid_$1=$!"
  pids="$pids $!"
  local fd
  exec {fd}>"in.$1"
  eval "fd_$1=$fd"
}
say() { local fd; eval "fd=\$fd_$1"; printf '%s\n' "$2" >&"$fd"; }

# finish NAME ERROR OLD...: waits for zq to reach the end of its input (or
# to end), then checks that ERROR was said, that the processes OLD are
# gone, that a new helper runs and that the next picture opened.
finish() {
  local how=$1 error=$2 zq_pid fd after p; shift 2
  eval "zq_pid=\$pid_$how; fd=\$fd_$how"
  wait_until "grep -q '} end\$' $how.out || ! kill -0 $zq_pid 2>/dev/null" || true
  local was=$fail
  if ! grep -q '} end$' "$how.out"; then
    echo "$how: zq did not reach the end of its input"; fail=1
  else
    after=$(helper_of "$zq_pid")
    if [ -z "$after" ]; then echo "$how: no new helper"; fail=1; fi
    for p in "$@"; do
      [ "$p" = "$after" ] && { echo "$how: the helper was not replaced"; fail=1; }
      wait_until "gone $p $zq_pid" || { echo "$how: process $p left behind"; fail=1; }
    done
  fi
  grep -qF "$error" "$how.out" || { echo "$how: no \"$error\""; fail=1; }
  [ "$(grep -c 'error' "$how.out")" = 1 ] || { echo "$how: not one error"; fail=1; }
  [ $fail = "$was" ] || { echo "--- $how:"; cat "$how.out" "$how.err"; echo; }
  exec {fd}>&-
  kill -KILL "$zq_pid" 2>/dev/null
  wait "$zq_pid" 2>/dev/null
}

# Processor time of process $1 in ticks, in $ticks_now; false once it is
# gone or a zombie. Read by the shell itself, without a process of its own,
# so that a child can be caught and let run for little more than a tick.
ticks_of() {
  local line f
  read -r line 2>/dev/null <"/proc/$1/stat" || return 1
  f=(${line##*) })
  [ "${f[0]}" != Z ] || return 1
  ticks_now=$((f[11] + f[12]))
}
# A pause of a few milliseconds, likewise without a process.
mkfifo never
exec {never_fd}<>never
nap() { read -r -t 0.002 -u "$never_fd" _ || true; }

# The slowed child, and the values the picture gives unslowed.
cat >slowed.in <<'ZQ'
a = openimage("small.png")
print("started")
b = openimage("big.png")
setmapdom(real2(0.1, 0.2))
print(evalmap(b))
setmapdom(real2(0.5, 0.5))
print(evalmap(b))
setmapdom(real2(0.93, 0.71))
print(evalmap(b))
print("end")
ZQ
"$zq" <slowed.in >reference.out 2>&1
start slowed
say slowed "$(sed -n 1,2p slowed.in)"
helper=
wait_until 'grep -q "} started$" slowed.out && helper=$(helper_of $pid_slowed) && [ -n "$helper" ] &&
            [ -z "$(pgrep -P $helper)" ]' || echo "slowed: the first picture's child never ended"
say slowed "$(sed -n '3,$p' slowed.in)"
# The child, stopped as soon as it is seen (backstop: a few minutes).
child=
for ((i = 0; i < 100000; i++)); do
  read -r child _ 2>/dev/null <"/proc/$helper/task/$helper/children"
  [ -n "$child" ] && kill -STOP "$child" 2>/dev/null && break
  child=
  nap
done
[ -n "$child" ] || echo "slowed: no child seen"
pids="$pids $helper $child"
# Ten turns of 5 seconds stopped, then running until it has gained
# processor time; then it runs on. Telling the format and decoding span
# most of a minute between them (the decode alone at least 20 seconds, or
# the format at least 30), while the child is never stopped for long.
(
  turns=0
  for _ in $(seq 10); do
    ticks_of "$child" || break
    before=$ticks_now
    sleep 5
    ticks_of "$child" || break
    turns=$((turns + 1))
    kill -CONT "$child" 2>/dev/null
    for ((i = 0; i < 100000; i++)); do
      ticks_of "$child" && [ "$ticks_now" = "$before" ] || break
      nap
    done
    kill -STOP "$child" 2>/dev/null
  done
  kill -CONT "$child" 2>/dev/null
  echo "$turns" >slowed.turns
) &
slower=$!

# spinning NAME: zq NAME opens a first picture, then one the library spins
# on; its helper in spin_helper, and in spin_child the child that spins:
# the one that has spent a tenth of a second (the child of the first
# picture, should it linger, spends far less).
spinning() {
  local name=$1 zq_pid
  start "$name"
  eval "zq_pid=\$pid_$name"
  say "$name" 'a = openimage("small.png")'
  say "$name" 'print("started")'
  wait_until "grep -q '} started\$' $name.out" || echo "$name: zq never started"
  say "$name" 'b = openimage("spin.xbm")'
  spin_helper=; spin_child=
  wait_until 'spin_helper=$(helper_of $zq_pid); [ -n "$spin_helper" ] && for c in $(pgrep -P $spin_helper); do
                [ "$(cpu_ticks $c)" -gt $((ticks / 10)) ] 2>/dev/null && spin_child=$c; done; [ -n "$spin_child" ]' ||
    echo "$name: never seen at work"
}

# The child stopped while the library spins.
spinning child
child_helper=$spin_helper; spinner=$spin_child
pids="$pids $child_helper $spinner"
kill -STOP "$spinner" 2>/dev/null
say child 'c = openimage("second.png")'
say child 'print("end")'

# The helper killed while its child works: the child ends with it.
spinning killed
killed_helper=$spin_helper; killed_child=$spin_child
pids="$pids $killed_child"
kill -KILL "$killed_helper" 2>/dev/null
say killed 'c = openimage("second.png")'
say killed 'print("end")'

# The helper stopped between two pictures.
start helper
say helper 'a = openimage("small.png")'
say helper 'print("started")'
stopped_helper=
wait_until 'grep -q "} started$" helper.out && stopped_helper=$(helper_of $pid_helper) && [ -n "$stopped_helper" ]' ||
  echo "helper: never started"
pids="$pids $stopped_helper"
kill -STOP "$stopped_helper" 2>/dev/null
say helper 'b = openimage("second.png")'
say helper 'c = openimage("third.png")'
say helper 'print("end")'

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
start sleeper bin/zq
say sleeper 'a = openimage("small.png")'
sleeper=
wait_until '[ -e slept ] && sleeper=$(pgrep -P $pid_sleeper | head -1) && [ -n "$sleeper" ]' || echo "sleeper: never started"
pids="$pids $sleeper"
say sleeper 'b = openimage("second.png")'
say sleeper 'print("end")'

finish child "$stopped spin.xbm" "$child_helper" "$spinner"
finish helper "$stopped second.png" "$stopped_helper"
finish killed "$stopped spin.xbm" "$killed_helper" "$killed_child"
finish sleeper "$not_started $tmp/bin/zqpicture" "$sleeper"
grep -qxF "$tmp/bin/zqpicture: gave no first answer and did no work for 30 seconds" sleeper.err ||
  { echo "sleeper: no reason on stderr"; cat sleeper.err; fail=1; }

# The slowed child: waited for through its turns, the values unchanged.
wait_until "grep -q '} end\$' slowed.out || ! kill -0 $pid_slowed 2>/dev/null" || true
wait "$slower"
turns=$(cat slowed.turns 2>/dev/null)
if ! cmp -s reference.out slowed.out; then
  echo "slowed: the picture did not give its values:"; diff reference.out slowed.out; cat slowed.err; fail=1
elif [ "${turns:-0}" != 10 ]; then
  echo "slowed: decoded in ${turns:-0} turns, too few to show the wait"; fail=1
fi
grep -q "error" reference.out && { echo "reference: the picture did not open"; fail=1; }
exit $fail
