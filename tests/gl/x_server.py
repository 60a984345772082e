#!/usr/bin/env python3
"""x_server.py SHELL_PID OPTION...

An X server of a test's own: Xvfb with the OPTIONs on a free display number
that it chooses itself. Prints the number once the server takes
connections, and ends the server when the process SHELL_PID ends.
"""
import os
import select
import subprocess
import sys

shell = os.pidfd_open(int(sys.argv[1]))
ready, told = os.pipe()
server = subprocess.Popen(['Xvfb', '-displayfd', str(told)] + sys.argv[2:], pass_fds=(told,),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(told)
number = b''
while not number.endswith(b'\n'):
    part = os.read(ready, 64)
    if not part:
        sys.exit('x_server: Xvfb %s ended before it took connections' % ' '.join(sys.argv[2:]))
    number += part
print(int(number), flush=True)
sys.stdout.close()
try:
    select.select([shell, os.pidfd_open(server.pid)], [], [])
finally:
    server.terminate()
    server.wait()
