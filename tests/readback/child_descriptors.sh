#!/usr/bin/env bash
# child_descriptors.sh ZQ DATDIR: no program zq starts holds a descriptor
# of zq's beyond the three it is handed, and a helper stopped in its first
# moments still ends with zq. zq runs with a descriptor it holds open
# without close-on-exec (7, given it by this script, as a shell would) and
# the script file it reads (3); tests/child_probe.cpp, preloaded into zq and
# so into each program it starts, records the descriptors each starts with,
# before any code of the program's own runs:
#   the picture helper, the import helper, the shell of `system` and of
#   `edit`, and the file dialog (a zenity of this test's on PATH) must
#   each start with 0, 1 and 2 alone.
# Then the probe stops the picture helper, and then the import helper, as
# its libraries load (before any code of its own could ask to die with
# zq); zq is killed, and the stopped helper must end, not stay stopped for
# good. So must the child the picture helper forks for a picture, stopped
# as it is forked (before any code of the helper's own runs in it), when zq
# is killed, or the helper alone. Decided by state; a wall-clock limit of
# minutes is only a backstop.
set -u
zq=$1; export ZQD=$2
. "$(dirname "$0")/helper_processes.bash"
enter_scratch_folder
# zq under AddressSanitizer takes a library preloaded before its runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
probe=$ZQD/tests/libzq_child_probe.so
[ -f "$probe" ] || { echo "no $probe"; exit 1; }
convert -size 8x6 xc:orange small.png
printf 'o t\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >tri.obj
mkdir bin probe
printf '#!/bin/sh\necho /data/a.obj\n' >bin/zenity
chmod +x bin/zenity
: >held
cat >all.zq <<'ZQ'
p = openimage("small.png")
s = polyset("tri.obj")
k = system("true")
ed = editor("true")
e = edit("abc")
n = loadobjname()
print("end")
ZQ
fail=0
ZQ_PROBE_DIR=$tmp/probe LD_PRELOAD=$probe PATH="$tmp/bin:$PATH" ZQDIALOG=zenity \
  "$zq" all.zq </dev/null >out 2>err 7<held
grep -qx end out || { echo "zq did not reach the end:"; cat out err; fail=1; }
want="sh sh zenity zqimport zqpicture"
got=$(for f in probe/*; do head -1 "$f"; done | sort | tr '\n' ' ')
[ "$got" = "$want " ] || { echo "programs started: $got (expected $want)"; fail=1; }
for f in probe/*; do
  fds=$(tail -n +2 "$f" | sort -n | tr '\n' ' ')
  [ "$fds" = "0 1 2 " ] || { echo "$(head -1 "$f") started holding the descriptors $fds"; fail=1; }
done

# A helper, or the picture helper's child, stopped in its first moments:
# each row is the helper, which is stopped (the helper as it loads, or the
# child as it is forked), and which is killed (zq, or the helper while zq
# lives on).
mkfifo in
for case in "zqpicture helper zq" "zqimport helper zq" "zqpicture child zq" "zqpicture child helper"; do
  read -r helper stopped killed <<<"$case"
  rm -f probe/*
  case $helper in
    zqpicture) line='p = openimage("small.png")' ;;
    zqimport) line='s = polyset("tri.obj")' ;;
  esac
  case $stopped in
    helper) stop=(ZQ_PROBE_STOP="$helper") ;;
    child) stop=(ZQ_PROBE_STOP_FORKED="$helper") ;;
  esac
  env ZQ_PROBE_DIR="$tmp/probe" "${stop[@]}" LD_PRELOAD="$probe" "$zq" <in >/dev/null 2>&1 &
  zq_pid=$!
  exec 4>in
  echo "$line" >&4
  pid=; child=
  for _ in $(seq 30000); do  # backstop: 5 minutes
    pid=$(pgrep -P "$zq_pid" -x "$helper" | head -1)
    [ -n "$pid" ] && [ "$stopped" = child ] && child=$(pgrep -P "$pid" | head -1)
    [ -n "$pid" ] && { [ "$stopped" = helper ] || [ -n "$child" ]; } && break
    kill -0 "$zq_pid" 2>/dev/null || break
    sleep 0.01
  done
  target=${child:-$pid}
  pids="$pid $child"
  # The helper is then past its fork: waiting for its next request.
  if [ -z "$target" ] || ! seen_stopped "$target" ||
     { [ "$stopped" = child ] && ! seen_asleep "$pid"; }; then
    echo "$case: never seen stopped as it starts"; fail=1
    kill -KILL "$zq_pid" $pids 2>/dev/null; exec 4>&-; wait "$zq_pid" 2>/dev/null; pids=; continue
  fi
  if [ "$killed" = zq ]; then
    kill -KILL "$zq_pid"
    wait "$zq_pid" 2>/dev/null
    exec 4>&-
    if [ "$stopped" = child ] && ! ends_after_its_parent "$pid"; then
      echo "$case: the helper stayed after zq ended"; fail=1
    elif ! ends_after_its_parent "$target"; then
      echo "$case: the $stopped, stopped as it starts, stayed after its parent ended"; fail=1
    fi
  else
    kill -KILL "$pid"
    for _ in $(seq 30000); do  # backstop: 5 minutes
      process_ended "$pid" && break
      sleep 0.01
    done
    ends_after_its_parent "$target" ||
      { echo "$case: the $stopped, stopped as it starts, stayed after its parent ended"; fail=1; }
    # zq, waiting for the child's answer, ends at the end of its input.
    kill -KILL $pids 2>/dev/null
    exec 4>&-
    wait "$zq_pid" 2>/dev/null
  fi
  kill -KILL $pids 2>/dev/null
  pids=
done
exit $fail
