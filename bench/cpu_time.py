#!/usr/bin/env python3
"""cpu_time.py N COMMAND...: the median, over N runs, of the processor time
(user and system) of COMMAND and every process it starts, printed in
seconds. The script makes itself a subreaper: a helper's child orphaned when
its parent ends is reaped here, so that its time counts too."""
import ctypes
import os
import resource
import statistics
import subprocess
import sys

PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def run(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False)
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            break
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


n = int(sys.argv[1])
print("%.4f" % statistics.median(run(sys.argv[2:]) for _ in range(n)))
