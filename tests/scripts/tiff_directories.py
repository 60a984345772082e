# Little-endian TIFFs with many directories after the picture's, linked
# after it: directories sharing arrays of places or of pointers, pointing
# to one another, pages in a chain that jumps about the file, or each with
# arrays of their own that overlap. Where
# libtiff works a block's count out, zq walks every directory to tell
# where the file's bytes belong; these are the files that walk must get
# through in a few reads of the file, or refuse saying so.
#
# Also pictures whose own directory holds entries whose values add up to
# far more than the file (each entry read by libtiff on its own, however
# many share one region).
#
#   python3 tiff_directories.py SOURCE NAME KIND   writes NAME: SOURCE with
#                                                  the directories or the
#                                                  entries of KIND
import struct
import sys

SHORT, LONG, UNDEFINED, IFD = 3, 4, 7, 13


class Tail:
    def __init__(self, data):
        self.d = bytearray(data)

    def end(self):
        if len(self.d) % 2:
            self.d += b'\0'
        return len(self.d)

    def array(self, values, code='<I'):
        at = self.end()
        self.d += b''.join(struct.pack(code, v) for v in values)
        return at

    def directory(self, fields, next_=0):
        """fields: (tag, type, count, value or offset); the offset of the
        directory."""
        at = self.end()
        self.d += struct.pack('<H', len(fields))
        for tag, kind, count, value in fields:
            self.d += struct.pack('<HHII', tag, kind, count, value)
        self.d += struct.pack('<I', next_)
        return at

    def first(self):
        return struct.unpack_from('<I', self.d, 4)[0]


def small(t):
    return t.directory([(256, SHORT, 1, 1)])


def shared(t):
    """400 directories sharing one pair of arrays of 4096 places, past the
    picture's."""
    places = t.array([0] * 4096)
    counts = t.array([1] * 4096)
    for i in range(4096):
        struct.pack_into('<I', t.d, places + 4 * i, places + i)
    at = 0
    for _ in range(400):
        at = t.directory([(273, LONG, 4096, places), (279, LONG, 4096, counts)], at)
    return at


def chain(t):
    """A chain of 4000 directories, each pointing 4096 times to one small
    directory."""
    pointers = t.array([small(t)] * 4096)
    at = 0
    for _ in range(4000):
        at = t.directory([(330, LONG, 4096, pointers)], at)
    return at


def subifds(t):
    """A directory of 800 SubIFD entries of 4096 pointers each."""
    pointers = t.array([small(t)] * 4096)
    return t.directory([(330, IFD, 4096, pointers)] * 800)


def shuffled(n):
    """A chain of n one-pixel grey pages, each a strip of one byte before
    its directory, linked in an order of their own: (of 10,000) more pages
    of the file than the walk keeps, the chain jumping about them."""
    def more(t):
        at = []
        for i in range(n):
            strip = t.end()
            t.d += bytes([i % 256])
            at.append(t.directory([(256, SHORT, 1, 1), (257, SHORT, 1, 1), (258, SHORT, 1, 8), (259, SHORT, 1, 1),
                                   (262, SHORT, 1, 1), (273, LONG, 1, strip), (277, SHORT, 1, 1), (278, SHORT, 1, 1),
                                   (279, LONG, 1, 1)]))
        order = list(range(n))
        state = 12345
        for i in range(n - 1, 0, -1):
            state = (state * 1103515245 + 12345) % 2**32
            j = (state >> 8) % (i + 1)
            order[i], order[j] = order[j], order[i]
        for here, there in zip(order, order[1:]):
            struct.pack_into('<I', t.d, at[here] + 2 + 12 * 9, at[there])
        return at[order[0]]
    return more


def overlapping(t):
    """400 directories whose arrays of 4096 places are each their own,
    every one overlapping the next: far more to read than the file holds."""
    places = t.array(range(1, 4096 + 401))
    at = 0
    for i in range(400):
        at = t.directory([(273, LONG, 4096, places + 4 * i), (279, LONG, 4096, places + 4 * i + 2)], at)
    return at


def pointers(n):
    """A directory of one SubIFD entry of n pointers, each to its own
    empty directory: the n bytes of zeros they point to one after another
    are each the start of one (no entries, no next)."""
    def more(t):
        zeros = t.end()
        t.d += bytes(n + 6)
        return t.directory([(330, LONG, n, t.array(range(zeros, zeros + n)))])
    return more


def empty_chain(t):
    """A chain of 150,000 empty directories."""
    at = 0
    for _ in range(150000):
        at = t.directory([], at)
    return at


def far_apart(t):
    """A chain of 6,000 empty directories laid in turn in two runs 70 KB
    apart: each lies far from the one before."""
    n, gap = 6000, 70000
    a = t.end()
    b = a + 6 * (n // 2) + gap
    t.d += bytes(b + 6 * (n // 2) - len(t.d))

    def place(j):
        return (b if j % 2 else a) + 6 * (j // 2)
    for j in range(n):
        struct.pack_into('<I', t.d, place(j) + 2, place(j + 1) if j + 1 < n else 0)
    return place(0)


def recounted(t):
    """100 directories whose arrays of places and counts lie at one offset
    each, every directory's a value shorter than the one before: 10 MB of
    arrays, each entry a count of its own."""
    n = 1250000
    places = t.array([0] * n)
    counts = t.array([1] * n)
    struct.pack_into('<%dI' % n, t.d, places, *range(places, places + n))  # past the picture
    at = 0
    for i in range(100):
        at = t.directory([(273, LONG, n - i, places), (279, LONG, n - i, counts)], at)
    return at


KINDS = {'shared': shared, 'chain': chain, 'subifds': subifds, 'shuffled': shuffled(10000),
         'shuffled12': shuffled(12), 'overlapping': overlapping, 'pointers': pointers(300000),
         'pointers1m': pointers(1000000), 'empty_chain': empty_chain, 'far_apart': far_apart,
         'recounted': recounted}


def tags(t):
    """4,000 unknown tags of type UNDEFINED, each of the same 100,000
    bytes."""
    region = t.end()
    t.d += bytes(100000)
    return [(60000 + i, UNDEFINED, 100000, region) for i in range(4000)]


def ifd_entries(t):
    """1,500 IFD entries naming one array of 4,096 pointers to one small
    directory."""
    array = t.array([small(t)] * 4096)
    return [(60000 + i, IFD, 4096, array) for i in range(1500)]


def exif_tags(t):
    """An Exif directory of the tags above."""
    return [(34665, LONG, 1, t.directory(tags(t)))]


ENTRIES = {'tags': tags, 'ifd_entries': ifd_entries, 'exif_tags': exif_tags}


def with_entries(source, name, kind):
    """Copies SOURCE, a little-endian classic TIFF, to NAME with the
    entries of `kind` added to its first directory, which is written
    anew after them."""
    t = Tail(open(source, 'rb').read())
    first = t.first()
    n = struct.unpack_from('<H', t.d, first)[0]
    old = [bytes(t.d[first + 2 + 12 * i:first + 14 + 12 * i]) for i in range(n)]
    next_ = struct.unpack_from('<I', t.d, first + 2 + 12 * n)[0]
    added = [struct.pack('<HHII', *e) for e in ENTRIES[kind](t)]
    entries = sorted(old + added, key=lambda e: struct.unpack_from('<H', e)[0])
    at = t.end()
    t.d += struct.pack('<H', len(entries)) + b''.join(entries) + struct.pack('<I', next_)
    struct.pack_into('<I', t.d, 4, at)
    with open(name, 'wb') as f:
        f.write(t.d)


def with_directories(source, name, kind):
    """Copies SOURCE, a little-endian classic TIFF of one directory, to
    NAME with the directories of `kind` after it."""
    t = Tail(open(source, 'rb').read())
    link = t.first() + 2 + 12 * struct.unpack_from('<H', t.d, t.first())[0]
    struct.pack_into('<I', t.d, link, KINDS[kind](t))
    with open(name, 'wb') as f:
        f.write(t.d)


if __name__ == '__main__':
    (with_entries if sys.argv[3] in ENTRIES else with_directories)(*sys.argv[1:4])
