"""The peak memory of zq opening one picture, measured from outside, and
the 8-bit CMYK pictures it is measured on. Used by
tests/readback/tiled_picture_memory.sh and bench/run.sh (not a test of its
own).

  picture_memory.py write DIR SIZE [noise] [planes]
                                      writes DIR/strips.tif and DIR/tiles.tif
                                      (of noise: coding cannot shrink them;
                                      each ink in a plane of its own)
  picture_memory.py peak ZQ DIR NAME  prints the peak in KiB of zq opening
                                      DIR/NAME and printing three of its
                                      pixels, and the pixels' lines
  picture_memory.py cpu ZQ DIR NAME   prints the processor seconds of zq and
                                      its helper processes opening DIR/NAME

The peak counts what the system holds for zq and its helper processes:
the anonymous memory of each, and every memory file any of them holds
open or mapped, once, at its allocated size (a memory file's pages belong
to no process's anonymous memory, and one that is written but not mapped
is in no process's resident size). It is sampled from /proc while zq
runs, so it can only fall short of the true peak; the costs compared here
last for as long as the library reads the picture.
"""
import os
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts'))
import tiff_fixtures  # noqa: E402

TILE = 256


def cmyk_rows(size):
    """A row of the picture by its number: inks that change along the row
    and from row to row, in a period of 256 pixels, so that the file is
    small and its values are not all one."""
    period = bytes(((x * 3 + c * 64) & 255) for x in range(TILE) for c in range(4))
    base = period * (size // TILE + 2)

    def row(y):
        at = (y % TILE) * 4
        return base[at:at + size * 4]
    return row


def noise_rows(size):
    """Rows of random inks: a picture whose coded form is its decoded size."""
    data = os.urandom(size * size * 4)

    def row(y):
        return data[y * size * 4:(y + 1) * size * 4]
    return row


def write(directory, size, noise=False, separate=False):
    row = noise_rows(size) if noise else cmyk_rows(size)
    planes = [0, 1, 2, 3] if separate else [None]

    def part(r, x0, x1, plane):  # pixels x0 to x1 of a row: all inks, or one
        return r[x0 * 4:x1 * 4] if plane is None else r[x0 * 4 + plane:x1 * 4:4]
    tags = {256: (4, [size]), 257: (4, [size]), 258: (3, [8] * 4), 259: (3, [8]), 262: (3, [5]),
            277: (3, [4]), 284: (3, [2 if separate else 1])}
    strips = [zlib.compress(b''.join(part(row(y), 0, size, p) for y in range(y0, min(y0 + TILE, size))), 1)
              for p in planes for y0 in range(0, size, TILE)]
    s = dict(tags)
    s[278] = (4, [TILE])
    s[279] = (4, [len(b) for b in strips])
    tiff_fixtures.write_tiff(os.path.join(directory, 'strips.tif'), strips, s, 273)
    tiles = []
    for p in planes:
        for y0 in range(0, size, TILE):
            rows = [row(min(y, size - 1)) for y in range(y0, y0 + TILE)]
            for x0 in range(0, size, TILE):
                width = TILE * (4 if p is None else 1)
                tiles.append(zlib.compress(b''.join(part(r, x0, x0 + TILE, p).ljust(width, b'\0') for r in rows), 1))
    t = dict(tags)
    t.update({322: (3, [TILE]), 323: (3, [TILE]), 325: (4, [len(b) for b in tiles])})
    tiff_fixtures.write_tiff(os.path.join(directory, 'tiles.tif'), tiles, t, 324)


def tree(root):
    """root and its descendants."""
    found, children = [root], {}
    for p in os.listdir('/proc'):
        if not p.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % p) as f:
                ppid = int(f.read().rsplit(')', 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(p))
    for p in found:
        found.extend(children.get(p, []))
    return found


def held(pids):
    """Anonymous memory and memory files (each once) of the processes, in KiB."""
    total, files = 0, {}
    for pid in pids:
        try:
            with open('/proc/%d/status' % pid) as f:
                for line in f:
                    if line.startswith('RssAnon:'):
                        total += int(line.split()[1])
        except OSError:
            continue
        for where in ('fd', 'map_files'):
            d = '/proc/%d/%s' % (pid, where)
            try:
                names = os.listdir(d)
            except OSError:
                continue
            for n in names:
                try:
                    if not os.readlink(os.path.join(d, n)).startswith('/memfd:'):
                        continue
                    st = os.stat(os.path.join(d, n))
                except OSError:
                    continue
                files[(st.st_dev, st.st_ino)] = st.st_blocks * 512 // 1024
    return total + sum(files.values())


def peak(zq, directory, name):
    script = ''.join('setmapdom(int2(%d, %d)); print(evalmap(p))\n' % xy for xy in ((0, 0), (97, 5), (300, 1)))
    zq_run = subprocess.Popen([zq], cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
    zq_run.stdin.write(('p = openimage("%s")\n%sprint("end")\n' % (name, script)).encode())
    zq_run.stdin.close()
    most = 0
    while zq_run.poll() is None:
        most = max(most, held(tree(zq_run.pid)))
    out = zq_run.stdout.read().decode(errors='replace')
    print(most)
    print(out, end='')


def processor_times(mark):
    """The processor seconds of every process whose environment holds
    `mark`, and of their children, with those of the children each has
    reaped: a zombie (whose environment can no longer be read) counts by
    itself as its parent's child, a reaped child in its parent's count."""
    stats, marked = {}, set()
    for p in os.listdir('/proc'):
        if not p.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % p) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            stats[int(p)] = (int(fields[1]), sum(int(v) for v in fields[11:15]))  # utime stime cutime cstime
            with open('/proc/%s/environ' % p, 'rb') as f:
                if mark in f.read().split(b'\0'):
                    marked.add(int(p))
        except (OSError, IndexError, ValueError):
            continue
    counted = set(marked)
    grown = True
    while grown:
        more = {p for p, (ppid, _) in stats.items() if ppid in counted} - counted
        counted |= more
        grown = bool(more)
    return sorted(counted), sum(stats[p][1] for p in counted) / os.sysconf('SC_CLK_TCK')


def processor(zq, directory, name):
    """zq, its picture helper (which outlives zq's own wait, so no count of
    zq's reaped children holds it) and the helper's child for the picture
    each carry a mark in their environment; once zq says the picture is
    open they are counted, until two counts in turn agree (a child reaped
    between the readings of one count is counted twice or not at all)."""
    mark = 'ZQ_PICTURE_CPU=%d.%s' % (os.getpid(), name)
    env = dict(os.environ)
    env['ZQ_PICTURE_CPU'] = mark.split('=', 1)[1]
    zq_run = subprocess.Popen([zq], cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=env)
    zq_run.stdin.write(('p = openimage("%s")\nprint("opened")\n' % name).encode())
    zq_run.stdin.flush()
    out = []
    for line in zq_run.stdout:
        out.append(line.decode(errors='replace'))
        if 'opened' in out[-1]:
            break
    mark = mark.encode()
    last = processor_times(mark)
    while True:
        now = processor_times(mark)
        if now == last:
            break
        last = now
    zq_run.stdin.close()
    zq_run.wait()
    print('%.2f' % last[1])
    print(''.join(out), end='')


if __name__ == '__main__':
    if sys.argv[1] == 'write':
        write(sys.argv[2], int(sys.argv[3]), 'noise' in sys.argv[4:], 'planes' in sys.argv[4:])
    elif sys.argv[1] == 'cpu':
        processor(*sys.argv[2:5])
    else:
        peak(*sys.argv[2:5])
