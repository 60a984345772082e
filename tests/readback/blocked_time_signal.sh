#!/usr/bin/env bash
# blocked_time_signal.sh ZQ DATDIR: zq started with SIGXCPU blocked (a
# parent's mask, which an exec keeps and zq hands the helpers it starts)
# refuses a picture that spends its processor time bound as it does with
# the signal unblocked: 447 and the time bound's reason, not a reader said
# to have ended without a word. The image library's load is kept at work
# (keep_xbm_loads_at_work) until the bound ends it.
set -u
zq=$1; export ZQD=$2
. "$(dirname "$0")/helper_processes.bash"
enter_scratch_folder
keep_xbm_loads_at_work
printf '#define x_width 16\n#define x_height 16\nstatic char x_bits[] = {\n  0x00, };\n' >busy.xbm
printf 'p = openimage("busy.xbm")\nprint("end")\n' >busy.zq
fail=0
for mask in unblocked blocked; do
  python3 -c 'import os, signal, sys
if sys.argv[1] == "blocked": signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGXCPU])
os.execv(sys.argv[2], sys.argv[2:])' "$mask" "$zq" <busy.zq >out 2>err
  grep -q 'error 447' out && grep -qx '} end' out ||
    { echo "SIGXCPU $mask: not refused with 447:"; cat out; fail=1; }
  grep -q '^busy.xbm: decoding it took more than the .* seconds of processor time' err ||
    { echo "SIGXCPU $mask: stderr does not give the time bound:"; cat err; fail=1; }
done
exit $fail
