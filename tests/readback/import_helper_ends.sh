#!/usr/bin/env bash
# import_helper_ends.sh ZQ DATDIR: the model-import helper ends when zq ends,
# however zq ends, stopped or not. zq is killed (SIGKILL, then SIGTERM)
# while the helper reads a large OBJ file:
#   running  the helper must then end at once instead of reading on for
#            tens of seconds of processor time with no one to answer.
#            Decided by state and processor time: the helper is seen
#            running under zq, zq is killed, and the helper must be gone
#            before it has used another 2 s of processor time;
#   stopped  the helper is stopped (SIGSTOP) before zq is killed: it must
#            be gone, not left stopped for good with its memory.
# A wall-clock limit of minutes is only a backstop.
set -u
zq=$1; export ZQD=$2
. "$(dirname "$0")/import_helper.bash"
. "$(dirname "$0")/helper_processes.bash"
tmp=$(mktemp -d)
helper_pid=
cleanup() { [ -n "$helper_pid" ] && kill -KILL "$helper_pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
cd "$tmp"
unset ZQM ZQL ZQMEDIA
make_big_obj big.obj
echo 's = polyset("big.obj")' > import.zq

# Processor time of a process in clock ticks (utime + stime), or empty.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }
ticks=$(getconf CLK_TCK)
fail=0
for case in "KILL running" "TERM running" "KILL stopped" "TERM stopped"; do
  read -r sig how <<<"$case"
  "$zq" import.zq </dev/null >/dev/null 2>&1 &
  zq_pid=$!
  helper_pid=
  helper_pid=$(import_helper_of "$zq_pid")
  if [ -z "$helper_pid" ]; then
    echo "SIG$sig, $how: the import helper was never seen running"; fail=1
    wait "$zq_pid" 2>/dev/null; continue
  fi
  if [ "$how" = stopped ]; then
    kill -STOP "$helper_pid"
    if ! seen_stopped "$helper_pid"; then
      echo "SIG$sig, $how: the import helper was never seen stopped"; fail=1
      kill -KILL "$zq_pid"; wait "$zq_pid" 2>/dev/null; continue
    fi
  fi
  kill -"$sig" "$zq_pid"
  wait "$zq_pid" 2>/dev/null
  if [ "$how" = stopped ]; then
    if ! ends_after_its_parent "$helper_pid"; then
      echo "SIG$sig: the import helper, stopped, stayed after zq ended"; fail=1
    fi
  else
    start=$(cpu_ticks "$helper_pid")
    ended=0
    for _ in $(seq 30000); do  # backstop: 5 minutes
      now=$(cpu_ticks "$helper_pid")
      # Gone, or a zombie no one reaps (its parent is gone): ended.
      if process_ended "$helper_pid"; then ended=1; break; fi
      [ $((now - ${start:-0})) -gt $((2 * ticks)) ] && break
      sleep 0.01
    done
    if [ $ended = 0 ]; then
      echo "SIG$sig: the import helper ran on after zq ended ($(( (now - start) / ticks )) s of processor time)"
      fail=1
    fi
  fi
  kill -KILL "$helper_pid" 2>/dev/null
  helper_pid=
done
exit $fail
