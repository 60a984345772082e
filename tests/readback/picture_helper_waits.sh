#!/usr/bin/env bash
# picture_helper_waits.sh ZQ DATDIR: zq's waits on the picture helper decide
# by state. Each case is typed at the console of a zq of its own, all side
# by side:
#   slowed   the child reading a 1500 x 1500 PNG is held stopped from its
#            start and given a turn every 3 seconds for 36 seconds, longer
#            than zq's quiet time of 30: each turn is microseconds, so that
#            it gains no clock tick in all that time. It is waited for, and
#            the picture gives the values it gives unslowed, which are
#            its own (ImageMagick's) at three pixels of colours apart;
#   starved  likewise the helper before its first answer: a stand-in that
#            stops itself at its start, then runs the real helper;
#   child    the child stopped (SIGSTOP) while the library spins on a file;
#   helper   the helper itself stopped between two pictures;
#   killed   the helper killed (SIGKILL) while its child works;
#   ending   a stand-in helper caught as a process ends: its control socket
#            closed, its child killed, not yet reaped;
#   sleeper  a stand-in `zqpicture` that only sleeps.
# The stand-ins are beside a copy of zq of their own and run the real
# helper from their second start on. A stopped child or helper, and a
# helper that ended, give 453 naming the picture; the sleeper, which never
# gave a first answer, gives 448 naming the helper. The one ended is gone
# (and reaped), zq goes on to the end of its input, and the next picture
# opens with a new helper. A hang is told by zq never reaching the end of
# its input; the loops' limits of minutes are only backstops.
set -u
zq=$1; datdir=$2; export ZQD=$datdir
. "$(dirname "$0")/helper_processes.bash"
enter_scratch_folder
keep_xbm_loads_at_work
convert -size 8x6 xc:orange small.png
cp small.png second.png; cp small.png third.png
convert -size 1500x1500 gradient:red-blue -attenuate 0.3 +noise Gaussian -depth 8 big.png
# Pixels of the big picture, as zq counts them (x, then y from the bottom
# row): far apart, each of a colour of its own.
points='150 300
750 750
1400 1065'

# An XBM cut short, on which the image library is kept at work.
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

# beside NAME: a copy of zq in the folder NAME, with the stand-in helper
# read from stdin beside it; the stand-in's first start acts, later ones
# run the real helper.
beside() {
  mkdir "$1"
  cp "$zq" "$1/zq"
  { printf '#!/bin/sh\n[ -e "%s/%s/started" ] && exec "%s/zqpicture"\n: >"%s/%s/started"\n' \
      "$tmp" "$1" "$datdir" "$tmp" "$1"
    cat; } >"$1/zqpicture"
  chmod 755 "$1/zqpicture"
}

# held NAME HOW ZQ: as start NAME, with zq run by a holder of its own
# (hold.py), which holds the helper process that NAME.seize names: its next
# child from the child's start (HOW fork), or the helper itself once it
# has stopped (HOW self). zq's process id goes to NAME.zq. The held
# process is traced, and given a turn every 3 seconds, twelve times: woken
# while it waits in a stop of the tracer's, it traps again at once, having
# run microseconds of the kernel's code and none of its own, far below a
# clock tick and nowhere near an answer, whatever the machine's pace. The
# turns after which it was there and stopped again go to NAME.turns; then
# it is let go. The holder is zq's parent, so that a system that lets
# processes trace only their descendants lets it trace the helper.
cat >hold.py <<'PY'
import ctypes, os, signal, sys, time
name, how, zq = sys.argv[1:4]
TURNS, GAP = 12, 3.0
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
DETACH, GETEVENTMSG, SEIZE, INTERRUPT, LISTEN = 17, 0x4201, 0x4206, 0x4207, 0x4208
O_TRACEFORK, EVENT_FORK, EVENT_STOP, WALL = 2, 1, 128, 0x40000000

def ptrace(request, pid, data=0):
    if libc.ptrace(request, pid, None, data) == -1:
        sys.exit(f"{name}: ptrace {request:#x} of {pid}: {os.strerror(ctypes.get_errno())}")

def state(pid):  # None once gone or a zombie
    try:
        line = open(f"/proc/{pid}/stat").read()
    except OSError:
        return None
    s = line[line.rindex(")") + 2]
    return None if s in "ZX" else s

def turns_given(pid):  # the scheduler's turns, or None once gone
    try:
        return int(open(f"/proc/{pid}/schedstat").read().split()[2])
    except (OSError, IndexError, ValueError):
        return None

def until(what):  # backstop: several minutes
    for _ in range(30000):
        got = what()
        if got:
            return got
        time.sleep(0.01)
    sys.exit(f"{name}: held for ever")

def trapped(pid):  # waits for the next stop of the tracee: whether it is the tracer's
    _, status = os.waitpid(pid, WALL)
    return os.WIFSTOPPED(status) and status >> 16 == EVENT_STOP

def next_child(helper):  # the helper's next child, stopped from its start
    ptrace(SEIZE, helper, O_TRACEFORK)
    open(name + ".seized", "w").close()
    _, status = os.waitpid(helper, WALL)
    if not os.WIFSTOPPED(status) or status >> 16 != EVENT_FORK:
        sys.exit(f"{name}: the helper stopped other than at a fork")
    child = ctypes.c_ulong()
    ptrace(GETEVENTMSG, helper, ctypes.addressof(child))
    trapped(child.value)
    ptrace(DETACH, helper)
    return child.value

def stopped_helper(helper):  # the helper, once it has stopped itself
    until(lambda: state(helper) == "T")
    ptrace(SEIZE, helper)
    ptrace(INTERRUPT, helper)
    trapped(helper)
    return helper

zq_pid = os.fork()
if zq_pid == 0:
    os.execv(zq, [zq])
open(name + ".zq", "w").write(f"{zq_pid}\n")
seize = name + ".seize"
helper = int(until(lambda: os.path.exists(seize) and open(seize).read().strip()))
held = next_child(helper) if how == "fork" else stopped_helper(helper)
turns = 0
for _ in range(TURNS):
    ptrace(LISTEN, held)
    time.sleep(GAP)
    before = turns_given(held)
    ptrace(INTERRUPT, held)
    if not trapped(held) or turns_given(held) in (before, None):
        break
    turns += 1
open(name + ".turns", "w").write(f"{turns}\n")
ptrace(DETACH, held)
os.kill(held, signal.SIGCONT)
os.waitpid(zq_pid, 0)
PY
held() {
  printf '#!/bin/sh\nexec python3 "%s/hold.py" "%s/%s" %s "%s"\n' "$tmp" "$tmp" "$1" "$2" "$3" >"$1.holder"
  chmod 755 "$1.holder"
  start "$1" "./$1.holder"
}

# The slowed child, and the values the picture gives unslowed.
{ printf 'a = openimage("small.png")\nprint("started")\nb = openimage("big.png")\n'
  while read -r x y; do printf 'setmapdom(int2(%d, %d))\nprint(evalmap(b))\n' "$x" "$y"; done <<<"$points"
  printf 'print("end")\n'; } >slowed.in
"$zq" <slowed.in >reference.out 2>&1
held slowed fork "$zq"
say slowed "$(sed -n 1,2p slowed.in)"
slowed_zq=; helper=
wait_until 'grep -q "} started$" slowed.out && slowed_zq=$(cat slowed.zq 2>/dev/null) &&
            helper=$(helper_of $slowed_zq) && [ -n "$helper" ] && [ -z "$(pgrep -P $helper)" ]' ||
  echo "slowed: the first picture's child never ended"
pids="$pids $slowed_zq $helper"
echo "$helper" >slowed.seize
wait_until '[ -e slowed.seized ] || ! kill -0 $pid_slowed 2>/dev/null' || true
[ -e slowed.seized ] || echo "slowed: the helper was not held"
say slowed "$(sed -n '3,$p' slowed.in)"

# The helper held before its first answer: a stand-in that stops itself.
beside starved <<'STANDIN'
kill -STOP $$
exec "$0" "$@"
STANDIN
held starved self starved/zq
say starved 'a = openimage("small.png")'
say starved 'print("end")'
starved_zq=; starved_helper=
wait_until 'starved_zq=$(cat starved.zq 2>/dev/null) && starved_helper=$(helper_of $starved_zq) &&
            [ -n "$starved_helper" ]' || echo "starved: never started"
pids="$pids $starved_zq $starved_helper"
echo "$starved_helper" >starved.seize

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

# A helper as it ends: the system closes a process's descriptors, then
# its children hear of its end, and only then can it be reaped. The
# stand-in forks a child that tells the format (a PNG) and takes zq's
# request to decode; then it closes its control socket, kills the child
# and stays, as an ending process is for a while.
beside ending <<STANDIN
exec python3 "$tmp/ending/helper.py"
STANDIN
cat >ending/helper.py <<'PY'
import os, signal, socket, struct, time
open(os.path.join(os.path.dirname(__file__), "pid"), "w").write(f"{os.getpid()}\n")
control = socket.socket(fileno=0)
_, fds, _, _ = socket.recv_fds(control, 8192, 2)
request = socket.socket(fileno=fds[0])
os.close(fds[1])
told_r, told_w = os.pipe()
child = os.fork()
if child == 0:
    control.detach()
    os.close(0)
    request.send(struct.pack("<Iiii", 0x5a510001, 13, 1, 1))  # Format: a PNG
    request.recv(64)  # Decode
    os.write(told_w, b"x")
    time.sleep(600)
    os._exit(0)
request.send(struct.pack("<Ii", 0x5a51000b, child))  # Child
request.close()
os.read(told_r, 1)
control.close()
os.kill(child, signal.SIGKILL)
os.waitpid(child, 0)
time.sleep(600)
PY
start ending ending/zq
say ending 'a = openimage("small.png")'
ending_helper=
wait_until 'ending_helper=$(cat ending/pid 2>/dev/null) && [ -n "$ending_helper" ]' || echo "ending: never started"
pids="$pids $ending_helper"
say ending 'b = openimage("second.png")'
say ending 'print("end")'

# A stand-in helper that sleeps.
beside sleeper <<'STANDIN'
exec sleep 600
STANDIN
start sleeper sleeper/zq
say sleeper 'a = openimage("small.png")'
sleeper=
wait_until '[ -e sleeper/started ] && sleeper=$(pgrep -P $pid_sleeper | head -1) && [ -n "$sleeper" ]' ||
  echo "sleeper: never started"
pids="$pids $sleeper"
say sleeper 'b = openimage("second.png")'
say sleeper 'print("end")'

finish child "$stopped spin.xbm" "$child_helper" "$spinner"
finish helper "$stopped second.png" "$stopped_helper"
finish killed "$stopped spin.xbm" "$killed_helper" "$killed_child"
finish ending "$stopped small.png" "$ending_helper"
finish sleeper "$not_started $tmp/sleeper/zqpicture" "$sleeper"
grep -qxF "$tmp/sleeper/zqpicture: gave no first answer and did no work for 30 seconds" sleeper.err ||
  { echo "sleeper: no reason on stderr"; cat sleeper.err; fail=1; }

# The slowed child and the starved helper: waited for through their
# turns, the values unchanged.
wait_until "grep -q '} end\$' slowed.out || ! kill -0 $pid_slowed 2>/dev/null" || true
wait_until "grep -q '} end\$' starved.out || ! kill -0 $pid_starved 2>/dev/null" || true
for how in slowed starved; do
  turns=$(cat "$how.turns" 2>/dev/null)
  [ "${turns:-0}" = 12 ] || { echo "$how: held for ${turns:-0} turns, not 12"; cat "$how.err"; fail=1; }
done
if ! cmp -s reference.out slowed.out; then
  echo "slowed: the picture did not give its values:"; diff reference.out slowed.out; cat slowed.err; fail=1
fi
if grep -q 'error' starved.out || ! grep -q '} end$' starved.out; then
  echo "starved: the picture did not open:"; cat starved.out starved.err; fail=1
fi
grep -q "error" reference.out && { echo "reference: the picture did not open"; fail=1; }
# The values compared are the picture's own (ImageMagick's reading of the
# same pixels, as bytes), and no two points share one: a read of other
# pixels, or of none, differs.
expected=$(while read -r x y; do
  convert big.png -crop "1x1+$x+$((1499 - y))" -depth 8 txt:- | tail -1 |
    sed -E 's/^[^(]*\(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3 255/'
done <<<"$points")
got=$(grep -o -E '[0-9]+\.[0-9]+' reference.out | awk '{ printf "%d%s", $1 * 255 + 0.5, (NR % 4 ? " " : "\n") }')
if [ "$got" != "$expected" ]; then
  echo "reference: not the picture's values:"; echo "$got"; echo "expected:"; echo "$expected"; fail=1
fi
[ "$(sort -u <<<"$expected" | wc -l)" = 3 ] || { echo "the points share a value:"; echo "$expected"; fail=1; }
exit $fail
