#!/usr/bin/env bash
# picture_helper_ends.sh ZQ DATDIR: the picture helper, and the child it
# forked for a picture, end when zq ends, however zq ends, stopped or not;
# and only then. zq opens a small picture (the helper starts), then an XBM
# on which the image library is kept at work (keep_xbm_loads_at_work); once
# the helper's child is seen spending processor time, zq is killed
# (SIGKILL, SIGTERM) or its input ends while the child works:
#   running  the helper and the child must then be gone before the child
#            has used a second more of processor time (its own bound would
#            stop it only at two);
#   stopped  the helper and the child are stopped (SIGSTOP) before zq is
#            killed: both must be gone, not left stopped for good.
# Then a helper started for a work thread's picture outlives that thread:
# the thread opens a picture and waits in `system` on a FIFO, so that the
# test can tell which of zq's threads it is (the shell's parent). Once that
# thread is gone, the helper must be there still and serve the next
# picture. Decided by state and processor time; a wall-clock limit of
# minutes is only a backstop.
set -u
zq=$1; export ZQD=$2
. "$(dirname "$0")/helper_processes.bash"
enter_scratch_folder
keep_xbm_loads_at_work
convert -size 8x6 xc:orange small.png
printf '#define x_width 16\n#define x_height 16\nstatic char x_bits[] = {\n  0x00, ' >spin.xbm
printf 'a = openimage("small.png")\nprint("started")\nb = openimage("spin.xbm")\n' >open.zq

# Processor time of a process in clock ticks (utime + stime), or empty once
# it is gone or a zombie.
cpu_ticks() {
  process_ended "$1" && return
  awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null
}
ticks=$(getconf CLK_TCK)
fail=0
for case in "KILL running" "TERM running" "HUP running" "KILL stopped" "TERM stopped"; do
  read -r sig how <<<"$case"
  # The script comes through a pipe kept open while zq works.
  mkfifo "in.$sig.$how"
  "$zq" <"in.$sig.$how" >/dev/null 2>&1 &
  zq_pid=$!
  exec 4>"in.$sig.$how"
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
    echo "$sig, $how: the picture helper's child was never seen at work"; fail=1
    exec 4>&-; kill -KILL "$zq_pid" 2>/dev/null; wait "$zq_pid" 2>/dev/null; continue
  fi
  pids="$helper $child"
  if [ "$how" = stopped ]; then
    kill -STOP "$child" "$helper"
    if ! seen_stopped "$child" || ! seen_stopped "$helper"; then
      echo "$sig, $how: the picture helper or its child was never seen stopped"; fail=1
      exec 4>&-; kill -KILL "$zq_pid" $pids 2>/dev/null; wait "$zq_pid" 2>/dev/null; pids=; continue
    fi
    kill -"$sig" "$zq_pid"
    wait "$zq_pid" 2>/dev/null
    exec 4>&-
    # The child's parent is the helper: it is looked at once the helper
    # has ended.
    if ! ends_after_its_parent "$helper"; then
      echo "$sig: the picture helper, stopped, stayed after zq ended"; fail=1
    elif ! ends_after_its_parent "$child"; then
      echo "$sig: the picture helper's child, stopped, stayed after the helper ended"; fail=1
    fi
  else
    start=$(cpu_ticks "$child")
    kill -"$sig" "$zq_pid"
    exec 4>&-
    ended=0
    for _ in $(seq 30000); do  # backstop: 5 minutes
      now=$(cpu_ticks "$child")
      if [ -z "$now" ] && [ -z "$(cpu_ticks "$helper")" ]; then ended=1; break; fi
      [ -n "$now" ] && [ $((now - start)) -gt "$ticks" ] && break
      sleep 0.01
    done
    if [ $ended = 0 ]; then
      echo "$sig: the picture helper or its child ran on after zq ended"; fail=1
    fi
    wait "$zq_pid" 2>/dev/null
  fi
  kill -KILL $pids 2>/dev/null
  pids=
done

# The helper started on a work thread. The main thread waits in `system`
# on a FIFO of its own meanwhile, so that it does not hold the standard
# input the work thread's `system` flushes.
mkfifo in.thread gate hold
"$zq" <in.thread >out.thread 2>&1 &
zq_pid=$!
exec 4>in.thread
printf '%s\n' 'f = "p = openimage(%1); system(%2)"' 't = thread(f, "small.png", "cat gate >/dev/null")' \
  'k = system("cat hold >/dev/null")' >&4
helper=; thread=; thread_fail=0
for _ in $(seq 30000); do  # backstop: 5 minutes
  helper=$(pgrep -P "$zq_pid" zqpicture | head -1)
  if [ -n "$helper" ]; then
    # The thread with a child other than the helper (the shell), the main
    # thread (whose id is zq's) apart.
    for task in /proc/"$zq_pid"/task/*; do
      [ "${task##*/}" = "$zq_pid" ] && continue
      for c in $(cat "$task/children" 2>/dev/null); do
        [ "$c" != "$helper" ] && thread=${task##*/}
      done
    done
    [ -n "$thread" ] && break
  fi
  kill -0 "$zq_pid" 2>/dev/null || break
  sleep 0.01
done
if [ -z "$thread" ]; then
  echo "thread: the picture helper, or the work thread's shell, was never seen"; thread_fail=1
  kill -KILL "$zq_pid" $helper 2>/dev/null
  # A shell that waits on a FIFO is let go.
  exec 5<>gate 6<>hold; exec 5>&- 6>&-
else
  pids=$helper
  # The work thread's call returns; `end` lets its thread end.
  : >gate
  : >hold
  printf '%s\n' 'wait = "isready(%1) ? T : wait(%1)"' 'w = wait(t)' 'e = end(t)' >&4
  gone=0
  for _ in $(seq 30000); do  # backstop: 5 minutes
    [ -d "/proc/$zq_pid/task/$thread" ] || { gone=1; break; }
    sleep 0.01
  done
  if [ $gone = 0 ]; then
    echo "thread: the work thread never ended"; thread_fail=1
    kill -KILL "$zq_pid"
  elif process_ended "$helper" || kill_pending "$helper"; then
    echo "thread: the picture helper ended with the work thread that started it"; thread_fail=1
  else
    printf '%s\n' 'q = openimage("small.png")' 'print("opened")' >&4
    for _ in $(seq 30000); do  # backstop: 5 minutes
      grep -q opened out.thread && break
      kill -0 "$zq_pid" 2>/dev/null || break
      sleep 0.01
    done
    now=$(pgrep -P "$zq_pid" zqpicture | head -1)
    if ! grep -q opened out.thread || grep -q error out.thread || [ "$now" != "$helper" ]; then
      echo "thread: the next picture was not read by the same helper ($helper, now ${now:-none})"; thread_fail=1
    fi
  fi
fi
exec 4>&-
wait "$zq_pid" 2>/dev/null
[ $thread_fail = 1 ] && { echo "--- zq's output on the work thread's case:"; cat out.thread; fail=1; }
kill -KILL $pids 2>/dev/null
pids=
exit $fail
