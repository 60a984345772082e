#!/usr/bin/env bash
# ignored_child_signal.sh ZQ DATDIR: zq started with SIGCHLD ignored (a
# parent's setting, which an exec keeps, as some launchers and services
# leave it) works as with it at its default: a model opens through the
# import helper, a picture through the picture helper, `system` gives its
# command's status; and the programs zq starts begin with SIGCHLD at its
# default (bit 17 of the shell's SigIgn mask clear), as zq's own children
# would be reaped before their parent could wait for them otherwise.
set -u
zq=$1; export ZQD=$2
. "$(dirname "$0")/helper_processes.bash"
enter_scratch_folder
convert -size 8x6 xc:orange small.png
printf 'o t\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >tri.obj
cat >signals.zq <<'ZQ'
s = polyset("tri.obj")
p = openimage("small.png")
print(system("exit 3"))
k = system("grep SigIgn /proc/$$/status")
print("end")
ZQ
fail=0
for disposition in SIG_DFL SIG_IGN; do
  python3 -c 'import os, signal, sys
signal.signal(signal.SIGCHLD, getattr(signal, sys.argv[1]))
os.execv(sys.argv[2], sys.argv[2:])' "$disposition" "$zq" signals.zq </dev/null >out 2>err
  status=$?
  [ $status = 0 ] && [ ! -s err ] || { echo "SIGCHLD $disposition: status $status, stderr:"; cat err; fail=1; }
  grep -qx ' *3' out || { echo "SIGCHLD $disposition: system(\"exit 3\") did not give 3:"; cat out; fail=1; }
  grep -qx end out || { echo "SIGCHLD $disposition: zq did not reach the end:"; cat out; fail=1; }
  mask=$(grep -a -o 'SigIgn:[[:space:]]*[0-9a-f]*' out | awk '{print $2}')
  [ -n "$mask" ] && [ $(( (0x$mask >> 16) & 1 )) = 0 ] ||
    { echo "SIGCHLD $disposition: the shell of system started with SigIgn ${mask:-missing}"; fail=1; }
done
exit $fail
