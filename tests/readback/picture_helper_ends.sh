#!/usr/bin/env bash
# picture_helper_ends.sh ZQ DATDIR: the picture helper, and the child it
# forked for a picture, end when zq ends, however zq ends. zq opens a small
# picture (the helper starts), then one on which the image library spins
# (an XBM cut short); once the helper's child is seen spending processor
# time, zq is killed (SIGKILL, SIGTERM) or its input ends while the child
# works. The helper and the child must then be gone before the child has
# used a second more of processor time (its own bound would stop it only
# at two). Decided by state and processor time; a wall-clock limit of
# minutes is only a backstop.
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d)
pids=
cleanup() { [ -n "$pids" ] && kill -KILL $pids 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQMEDIA
convert -size 8x6 xc:orange small.png
printf '#define x_width 16\n#define x_height 16\nstatic char x_bits[] = {\n  0x00, ' >spin.xbm
printf 'a = openimage("small.png")\nprint("started")\nb = openimage("spin.xbm")\n' >open.zq

# Processor time of a process in clock ticks (utime + stime), or empty once
# it is gone or a zombie.
cpu_ticks() {
  [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ] && return
  awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null
}
ticks=$(getconf CLK_TCK)
fail=0
for how in KILL TERM HUP; do
  # The script comes through a pipe kept open while zq works.
  mkfifo "in.$how"
  "$zq" <"in.$how" >/dev/null 2>&1 &
  zq_pid=$!
  exec 4>"in.$how"
  cat open.zq >&4
  helper=; child=
  for _ in $(seq 30000); do  # backstop: 5 minutes
    helper=$(pgrep -P "$zq_pid" zqpicture | head -1)
    [ -n "$helper" ] && child=$(pgrep -P "$helper" | head -1)
    if [ -n "$child" ] && [ "$(cpu_ticks "$child")" -gt 0 ] 2>/dev/null; then break; fi
    child=
    kill -0 "$zq_pid" 2>/dev/null || break
    sleep 0.01
  done
  if [ -z "$child" ]; then
    echo "$how: the picture helper's child was never seen at work"; fail=1
    exec 4>&-; kill -KILL "$zq_pid" 2>/dev/null; wait "$zq_pid" 2>/dev/null; continue
  fi
  pids="$helper $child"
  start=$(cpu_ticks "$child")
  kill -"$how" "$zq_pid"
  exec 4>&-
  ended=0
  for _ in $(seq 30000); do  # backstop: 5 minutes
    now=$(cpu_ticks "$child")
    if [ -z "$now" ] && [ -z "$(cpu_ticks "$helper")" ]; then ended=1; break; fi
    [ -n "$now" ] && [ $((now - start)) -gt "$ticks" ] && break
    sleep 0.01
  done
  if [ $ended = 0 ]; then
    echo "$how: the picture helper or its child ran on after zq ended"; fail=1
  fi
  wait "$zq_pid" 2>/dev/null
  kill -KILL $pids 2>/dev/null
  pids=
done
exit $fail
