#!/usr/bin/env python3
"""refusing_display.py SHELL_PID REAL_DISPLAY REFUSALS COUNTS_FILE

A display that drops its first REFUSALS connections before the server's
greeting, as an X server does while it resets after its last client left,
and hands every later connection to the local display REAL_DISPLAY (":N").
It takes a free display number (the lock file and the two sockets an X
server takes), prints the number once it listens, and ends, giving them
back, when the process SHELL_PID ends. COUNTS_FILE holds "DROPPED RELAYED":
the connections dropped and handed over so far.
"""
import os
import select
import socket
import sys
import threading

shell_pid, real_display, refusals, counts_file = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
if not real_display.startswith(':'):
    sys.exit('refusing_display: %s is not a local display (:N)' % real_display)
real_socket = '/tmp/.X11-unix/X' + real_display[1:].split('.')[0]


def take_number():
    """A display number no server has: its lock file made here, both of its
    sockets (abstract, which the X library tries first, and the file) bound."""
    for n in range(600, 1000):
        lock = '/tmp/.X%d-lock' % n
        try:
            fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            continue
        os.write(fd, b'%10d\n' % os.getpid())
        os.close(fd)
        path = '/tmp/.X11-unix/X%d' % n
        bound = []
        try:
            for address in ('\0' + path, path):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                bound.append(s)
                s.bind(address)
                s.listen(16)
            return n, lock, path, bound
        except OSError:
            # In use after all (a socket left without a lock): only the
            # lock file is ours to take away.
            for s in bound:
                s.close()
            os.unlink(lock)
    sys.exit('refusing_display: no free display number')


def write_counts():
    with open(counts_file + '.new', 'w') as f:
        f.write('%d %d\n' % (dropped, relayed))
    os.replace(counts_file + '.new', counts_file)


def pump(source, sink, pair_done):
    """Copies one direction until its end, then ends the other side's writes."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    if pair_done.acquire(blocking=False):
        return  # the other direction still runs: it closes both
    source.close()
    sink.close()


shell = os.pidfd_open(shell_pid)
number, lock, path, listeners = take_number()
dropped = relayed = 0
write_counts()
print(number, flush=True)
sys.stdout.close()
try:
    while True:
        ready = select.select([shell] + listeners, [], [])[0]
        if shell in ready:
            break
        for listener in listeners:
            if listener not in ready:
                continue
            client, _ = listener.accept()
            # Counted before the client can see it: a client that gives up
            # at once finds its connection counted.
            if dropped < refusals:
                dropped += 1
                write_counts()
                client.close()
                continue
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(real_socket)
            relayed += 1
            write_counts()
            pair_done = threading.Lock()
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=pump, args=(a, b, pair_done), daemon=True).start()
finally:
    os.unlink(path)
    os.unlink(lock)
