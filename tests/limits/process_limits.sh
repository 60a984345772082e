#!/usr/bin/env bash
# process_limits.sh ZQ DATDIR: under a limit on processes and threads
# (prlimit --nproc) zq says what it could not make and goes on, or, for its
# GL thread, ends at start with a plain message; it never aborts.
#
# The limit binds only users other than root and counts every process and
# thread of the user, so zq runs as a user id that has no process at all
# (setpriv, as root). Then zq alone is counted: it is 1, its GL thread 2.
# Where that cannot be done (not root, or zq not reachable by that user)
# the test says so and passes as skipped.
set -u
zq=$1; datdir=$2
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! command -v prlimit >/dev/null; then
  echo "skipped: needs root with setpriv and prlimit, to run zq as a user of its own under a process limit"
  exit 0
fi
uid=
for i in $(seq 0 999); do
  candidate=$((50000 + ($$ + i) % 10000))
  if ! pgrep -U "$candidate" >/dev/null; then uid=$candidate; break; fi
done
if [ -z "$uid" ]; then echo "skipped: no user id without processes found"; exit 0; fi
as_user() { setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"; }
if ! as_user test -x "$zq" || ! as_user test -r "$datdir/zqerr.dat"; then
  echo "skipped: zq or its error file is not reachable by user $uid"
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chown "$uid:$uid" "$tmp"
cd "$tmp"
unset ZQM ZQL ZQIMG ZQMEDIA ZQOSG DISPLAY ZQNOSHELL
export ZQD=$datdir

# zq as that user under a limit of $1 processes and threads, reading $2 at
# its console.
run_zq() {
  timeout -s KILL 300 setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    prlimit --nproc="$1:$1" "$zq" <"$2" >out 2>err
}

: >empty.zq
if ! as_user test -r empty.zq; then
  echo "skipped: the temporary directory $tmp is not reachable by user $uid"
  exit 0
fi

fail=0
# One: not even the GL thread.
run_zq 1 empty.zq
status=$?
if [ $status != 1 ] || [ -s out ] || ! grep -q '^zq: cannot start the GL thread: Resource temporarily unavailable$' err; then
  echo "limit 1: exit status $status (expected 1), stdout and stderr:"; cat out err; fail=1
fi

# Two: zq and its GL thread, nothing more. Each statement asks for one more
# thread or process; each is refused with an error that names it, and zq
# goes on to the next. A table: the statement, then the stdout line it must
# give ("" for none) and the stderr line ("" for none).
printf 'o t\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >tri.obj
cases=(
  'f = "g"'
  ''
  ''
  't = thread(f)'
  'main thread; error 451: cannot start a thread: work thread: Resource temporarily unavailable'
  ''
  'n = loadobjname()'
  'main thread; error 452: cannot start a process or make its pipe: zenity: Resource temporarily unavailable'
  ''
  'writenode(geode() + (setVertexArray(geometry(), [real3(0, 0, 0), real3(1, 0, 0), real3(0, 1, 0)]) + drawarrays(GLTRIANGLES, 0, 3)), "out.obj")'
  'main thread; error 422: scene refused or cannot write the OpenSceneGraph file: out.obj'
  'out.obj: cannot start the scene-export pump thread: Resource temporarily unavailable'
  's = polyset("tri.obj")'
  'main thread; error 448: cannot start a helper program: '
  'zqimport: Resource temporarily unavailable'
  'k = system("exit 3")'
  'main thread; error 452: cannot start a process or make its pipe: sh: Resource temporarily unavailable'
  ''
  'e = "abc"'
  ''
  ''
  'edit(e)'
  'main thread; error 452: cannot start a process or make its pipe: sh: Resource temporarily unavailable'
  ''
)
: >two.zq
for ((i = 0; i < ${#cases[@]}; i += 3)); do echo "${cases[i]}" >>two.zq; done
echo 'print("end")' >>two.zq
ZQDIALOG=zenity run_zq 2 two.zq
status=$?
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  if [ -n "${cases[i + 1]}" ] && ! grep -qF -- "${cases[i + 1]}" out; then
    echo "limit 2, ${cases[i]}: no \"${cases[i + 1]}\" on stdout"; fail=1
  fi
  if [ -n "${cases[i + 2]}" ] && ! grep -qF -- "${cases[i + 2]}" err; then
    echo "limit 2, ${cases[i]}: no \"${cases[i + 2]}\" on stderr"; fail=1
  fi
done
# (system and edit both name the shell: one error each)
if [ "$(grep -cF 'error 452: cannot start a process or make its pipe: sh: ' out)" != 2 ]; then
  echo "limit 2: system and edit did not each raise 452 for the shell"; fail=1
fi
if [ $status != 1 ] || ! grep -qx '} end' out; then
  echo "limit 2: exit status $status (expected 1), or zq did not go on to the end"; fail=1
fi
[ -e out.obj ] && { echo "limit 2: the scene was written after all"; fail=1; }

# Three: the model-import helper starts but cannot make its own watching
# thread; it imports all the same. (Under AddressSanitizer the helper's
# leak check at exit needs a thread too, which this limit refuses: it is
# off for this run.)
printf 's = polyset("tri.obj")\nprint(numpolys(s))\n' >three.zq
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 run_zq 3 three.zq
status=$?
if [ $status != 0 ] || [ "$(cat out)" != "} }            1
} " ] || [ -s err ]; then
  echo "limit 3: exit status $status (expected 0), stdout and stderr:"; cat out err; fail=1
fi
[ $fail = 1 ] && { echo "--- the last stdout and stderr:"; cat out err; }
exit $fail
