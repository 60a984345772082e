"""fifo_watchdog.py NAME...: started in the background by a test's setup
beside FIFOs that nobody writes to. It asks, over and over, whether anyone has
one of them open for reading: an open for writing with O_NONBLOCK succeeds
only then, and lets a reader that waits in its own open go on to an empty
stream. It writes each such name to .opened (the test's check fails on it)
and so lets a build that waits on a FIFO end instead of hanging the test run.
It ends when the check stops it, or when the test's directory or the script
that started it is gone."""
import errno
import os
import sys
import time

names, parent = sys.argv[1:], os.getppid()
while os.getppid() == parent:
    for name in names:
        try:
            fd = os.open(name, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno == errno.ENXIO:
                continue
            sys.exit(0)
        with open(".opened", "a") as log:
            log.write(name + "\n")
        os.close(fd)
    time.sleep(0.05)
