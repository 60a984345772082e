#!/usr/bin/env bash
# import_helper_waits.sh ZQ DATDIR: zq's wait on the model-import helper
# decides by state, as its wait on the picture helper does. The helper
# reading a large OBJ file is stopped (SIGSTOP) as soon as it is seen: it
# neither runs nor answers, and after zq's quiet time of 30 seconds zq ends
# it, raises error 457 naming the file with the reason on stderr, and goes
# on: the next model opens with a new helper, and the stopped one is gone
# (reaped). A hang is told by zq never reaching the end of its input; the
# loops' limits of minutes are only backstops.
set -u
zq=$1; export ZQD=$2
. "$(dirname "$0")/import_helper.bash"
tmp=$(mktemp -d)
zq_pid=; helper_pid=
cleanup() {
  [ -n "$helper_pid" ] && kill -KILL "$helper_pid" 2>/dev/null
  [ -n "$zq_pid" ] && kill -KILL "$zq_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"
unset ZQM ZQL ZQMEDIA
make_big_obj big.obj
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' > t.obj
printf 'm = polyset("big.obj")\np = polyset("t.obj")\nprint(numpolys(p))\n' > in.zq
fail=0
"$zq" <in.zq >out 2>err &
zq_pid=$!
helper_pid=$(import_helper_of "$zq_pid")
if [ -z "$helper_pid" ]; then
  echo "the import helper was never seen running"; exit 1
fi
kill -STOP "$helper_pid"
ended=0
for _ in $(seq 30000); do  # backstop: 5 minutes
  kill -0 "$zq_pid" 2>/dev/null || { ended=1; break; }
  sleep 0.01
done
if [ $ended = 0 ]; then
  echo "zq did not reach the end of its input"; cat out err; exit 1
fi
wait "$zq_pid"; zq_pid=
grep -qF "error 457: model import helper stopped answering: big.obj" out ||
  { echo "no error 457 for the stopped helper"; cat out; fail=1; }
grep -qxF "big.obj: the import helper did no work and gave no answer for 30 seconds: ended" err ||
  { echo "no reason on stderr"; cat err; fail=1; }
[ "$(grep -c . err)" = 1 ] || { echo "stderr holds more than the reason"; cat err; fail=1; }
grep -qx '}            1' out || grep -qE '^[} ]*1$' out || { echo "the next model did not open"; cat out; fail=1; }
if kill -0 "$helper_pid" 2>/dev/null; then
  echo "the stopped helper is still there: $(ps -o stat=,ppid= -p "$helper_pid")"; fail=1
fi
helper_pid=
exit $fail
