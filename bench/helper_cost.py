#!/usr/bin/env python3
"""helper_cost.py COMMAND...: runs COMMAND once (stdout dropped) and prints
its processor time (user and system, seconds), its peak resident memory
(bytes) and its exit status; then its first stderr line."""
import resource
import subprocess
import sys

before = resource.getrusage(resource.RUSAGE_CHILDREN)
done = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                      check=False)
after = resource.getrusage(resource.RUSAGE_CHILDREN)
seconds = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
said = done.stderr.decode(errors='replace').split('\n')[0]
print('%.2f %d %d' % (seconds, after.ru_maxrss * 1024, done.returncode))
print(said)
