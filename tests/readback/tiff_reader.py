#!/usr/bin/env python3
"""A plain reader of the tiled TIFF files zq writes, independent of libtiff.

tiff_reader.py FILE W H SAMPLES KOMPRES EXPECT
Checks the byte order, the tags, the tile layout, the edge fill, and every
pixel against EXPECT ("const R G B A" or "coord": R = trunc(x/W*256),
G = trunc(y/H*256), B = 128, A = 255, y counted from the bottom). A
compressed file is read from its uncompressed copy FILE.none (made by
tiffcp), after its own tags are checked; the edge fill only uncompressed. Prints what differs; exit 1 then.
"""
import struct
import sys

path, W, H, S, kompres = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
expect = sys.argv[6:]
errors = []


def tags_of(p):
    data = open(p, "rb").read()
    if data[:4] != b"II*\x00":
        errors.append("%s: not a little-endian TIFF: %r" % (p, data[:4]))
        sys.exit(1)
    (ifd,) = struct.unpack_from("<I", data, 4)
    (n,) = struct.unpack_from("<H", data, ifd)
    tags = {}
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 16: 8}
    fmt = {1: "B", 2: "B", 3: "H", 4: "I", 16: "Q"}
    for i in range(n):
        tag, typ, count, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        size = sizes[typ] * count
        at = ifd + 2 + 12 * i + 8 if size <= 4 else value
        tags[tag] = list(struct.unpack_from("<%d%s" % (count, fmt[typ]), data, at))
    return data, tags


data, tags = tags_of(path)
want = {254: [0], 256: [W], 257: [H], 258: [8] * S, 262: [2], 277: [S], 284: [1], 322: [64], 323: [64]}
if kompres:
    want[259] = [5]
    want[317] = [2]
elif 259 in tags:
    want[259] = [1]
if S == 4:
    want[338] = [0]
for t, v in want.items():
    if tags.get(t) != v:
        errors.append("tag %d: %r, expected %r" % (t, tags.get(t), v))
for t in tags:
    if t not in want and t not in (324, 325):
        errors.append("unexpected tag %d" % t)
across, down = (W + 63) // 64, (H + 63) // 64
if len(tags.get(324, [])) != across * down:
    errors.append("%d tiles, expected %d" % (len(tags.get(324, [])), across * down))

if kompres:
    data, tags = tags_of(path + ".none")


def tiff_pixel(x, row):
    """Samples of pixel (x, row) of the padded 64-tile grid, row 0 the top."""
    t = (row // 64) * across + x // 64
    off = tags[324][t] + ((row % 64) * 64 + x % 64) * S
    return tuple(data[off:off + S])


def expected(x, y):
    if expect[0] == "const":
        v = tuple(int(e) for e in expect[1:])
    else:
        v = (int(x / W * 256), int(y / H * 256), 128, 255)
    return v[:S]


# The edge fill is checked in the file itself; tiffcp's copy of a
# compressed file holds only the picture's own pixels.
rows, cols = (H, W) if kompres else (down * 64, across * 64)
for row in range(rows):
    for x in range(cols):
        # Beyond the picture the tiles repeat the last column and row.
        px, prow = min(x, W - 1), min(row, H - 1)
        got = tiff_pixel(x, row)
        exp = expected(px, H - 1 - prow)
        if got != exp:
            errors.append("pixel %d,%d (file row): %r, expected %r" % (x, row, got, exp))
            if len(errors) > 10:
                break
    if len(errors) > 10:
        break
for e in errors:
    print(path + ": " + e)
sys.exit(1 if errors else 0)
