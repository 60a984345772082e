# TIFF pictures written byte for byte for the picture tests, in the
# layouts zq reads (grey or RGB, samples side by side or in planes of their
# own, 1-bit, unsigned integers or floats, an alpha or none, strips or
# tiles, uncompressed or deflated), with the bytes each pixel's samples
# mean in zq's 8-bit channels. No library writes them: what the file holds is
# known sample by sample.
import math
import os
import struct
import zlib

KINDS = {  # kind: TIFF sample format, struct code by bits
    'u': (1, {1: None, 8: 'B', 16: 'H', 32: 'I'}),
    'f': (3, {16: 'e', 32: 'f'}),
}


def sample(kind, bits, i, c):
    """Sample c of pixel i: a value of its own for each sample of a pixel,
    spread over the whole range, wide integers off the multiples of 257 so
    that rounding counts, some floats below 0 or above 1."""
    b = (i * 37 + c * 101 + 13) % 256
    if kind == 'f':
        v = b / 255.0 * 1.2 - 0.1
        code = '<' + KINDS['f'][1][bits]
        return struct.unpack(code, struct.pack(code, v))[0]  # as the file holds it
    if bits <= 8:
        return b >> (8 - bits)
    return (b * ((1 << bits) - 1) // 255 + i * 97 + c * 31) % (1 << bits)


def unit_byte(u):
    """A fraction of the full range as a byte, as zq rounds it."""
    if not u > 0:
        return 0
    if u >= 1:
        return 255
    return int(math.floor(u * 255 + 0.5))


def channel(kind, bits, v):
    """The byte a sample means."""
    if kind == 'f':
        return unit_byte(v)
    if bits == 16:
        return (v + 128) // 257
    return unit_byte(v / ((1 << bits) - 1))


class Picture:
    """A picture of w x h pixels, `colours` (1 grey, 3 RGB) and an alpha
    or not, of samples of one kind and width."""

    def __init__(self, w, h, kind, bits, colours, alpha):
        self.w, self.h, self.kind, self.bits = w, h, kind, bits
        self.colours, self.alpha = colours, alpha
        self.spp = colours + (1 if alpha else 0)
        self.subsampling = (1, 1)

    def samples(self, x, y):
        # past the picture's edge (a tile's padding) the last pixel again
        x, y = min(x, self.w - 1), min(y, self.h - 1)
        return [sample(self.kind, self.bits, y * self.w + x, c) for c in range(self.spp)]

    def expected(self):
        """R, G, B, A bytes of each pixel, the top row first."""
        out = []
        for y in range(self.h):
            for x in range(self.w):
                v = [channel(self.kind, self.bits, s) for s in self.samples(x, y)]
                rgb = v[:3] if self.colours == 3 else v[:1] * 3
                out.append(rgb + [v[self.colours] if self.alpha else 255])
        return out

    def pack(self, values):
        if self.bits == 1:  # from the high bit of each byte
            return bytes(sum(v << (7 - k) for k, v in enumerate(values[i:i + 8])) for i in range(0, len(values), 8))
        code = '<%d%s' % (len(values), KINDS[self.kind][1][self.bits])
        return struct.pack(code, *values)

    def block(self, x0, y0, cols, rows, plane):
        """The bytes of the block of cols x rows pixels from (x0, y0): all
        samples side by side, or those of one plane; YCbCr subsampled h x v
        in data units, each unit's h x v luma samples then the Cb and Cr
        of its top left pixel."""
        h, v = self.subsampling
        if plane is None and (h, v) != (1, 1):
            units = []
            for y in range(y0, y0 + rows, v):
                for x in range(x0, x0 + cols, h):
                    units += [self.samples(x + i, y + j)[0] for j in range(v) for i in range(h)]
                    units += self.samples(x, y)[1:3]
            return self.pack(units)
        rows_bytes = []
        for y in range(y0, y0 + rows):
            values = []
            for x in range(x0, x0 + cols):
                s = self.samples(x, y)
                values += s if plane is None else [s[plane]]
            rows_bytes.append(self.pack(values))
        return b''.join(rows_bytes)

    def write(self, name, separate=False, rows=None, tile=None, deflate=False, photometric=None, colormap=None,
              sample_format=None, fields=None, fill_reversed=False):
        """Writes the picture in strips of `rows` rows, or tiles of
        tile x tile pixels, each plane's after the one before; its
        photometric (min-is-black or RGB), palette and sample format (its
        kind's) may be given, and further fields (tag: (type, values)),
        the YCbCr subsampling among them (None: the field left out).
        `fill_reversed`: each block's bytes (coded) stored bit by bit
        reversed, the fill order saying so."""
        self.subsampling = tuple((fields or {}).get(530, (3, [1, 1]))[1])
        planes = list(range(self.spp)) if separate else [None]
        if tile:
            blocks = [self.block(tx, ty, tile, tile, p) for p in planes
                      for ty in range(0, self.h, tile) for tx in range(0, self.w, tile)]
        else:
            blocks = [self.block(0, y, self.w, min(rows, self.h - y), p) for p in planes
                      for y in range(0, self.h, rows)]
        if deflate:
            blocks = [zlib.compress(b) for b in blocks]
        if fill_reversed:
            flip = bytes(int('{:08b}'.format(i)[::-1], 2) for i in range(256))
            blocks = [b.translate(flip) for b in blocks]
        fmt = sample_format or KINDS[self.kind][0]
        tags = {256: (3, [self.w]), 257: (3, [self.h]), 258: (3, [self.bits] * self.spp),
                259: (3, [8 if deflate else 1]), 262: (3, [photometric or (2 if self.colours == 3 else 1)]),
                277: (3, [self.spp]), 284: (3, [2 if separate else 1]), 339: (3, [fmt] * self.spp)}
        if self.alpha:
            tags[338] = (3, [2])
        if fill_reversed:
            tags[266] = (3, [2])
        if colormap:
            tags[320] = (3, colormap)
        tags.update(fields or {})
        tags = {tag: v for tag, v in tags.items() if v is not None}  # a field given as None is left out
        if tile:
            tags.update({322: (3, [tile]), 323: (3, [tile])})
            offsets, counts = 324, 325
        else:
            tags[278] = (3, [rows])
            offsets, counts = 273, 279
        tags[counts] = (4, [len(b) for b in blocks])
        write_tiff(name, blocks, tags, offsets)


class LogPicture(Picture):
    """A LogLuv picture of raw values coded as SGILog (`bits` 32: a 16-bit
    log luminance and 8-bit u and v a pixel, each byte of a row in turn in
    runs; 24: a 10-bit log luminance and a 14-bit colour index, 3 bytes a
    pixel) or a LogL one (16: the log luminance alone, in runs), every
    pixel's a value of its own in the range of visible luminances."""

    def __init__(self, w, h, bits):
        Picture.__init__(self, w, h, 'u', 8, 1 if bits == 16 else 3, False)
        self.coded = bits

    def samples(self, x, y):
        i = min(y, self.h - 1) * self.w + min(x, self.w - 1)
        if self.coded == 24:
            return [(700 + i * 3 % 200) << 14 | (5000 + i * 131) % 16000]
        luminance = 15000 + i * 5 % 1700
        if self.coded == 16:
            return [luminance]
        return [luminance << 16 | (60 + i * 37 % 100) << 8 | (100 + i * 53 % 100)]

    def pack(self, values):
        """A row of values coded: 24-bit ones big-endian, the others byte
        by byte from the high one, each byte's run in literals of at most
        127."""
        if self.coded == 24:
            return b''.join(struct.pack('>I', v)[1:] for v in values)
        out = bytearray()
        for shift in range(self.coded - 8, -1, -8):
            plane = bytes((v >> shift) & 255 for v in values)
            for i in range(0, len(plane), 127):
                out += bytes([len(plane[i:i + 127])]) + plane[i:i + 127]
        return bytes(out)


def write_tiff(name, blocks, tags, offsets_tag):
    """A little-endian TIFF: header, the blocks, values out of line, the
    directory."""
    out = bytearray(b'II*\0\0\0\0\0')
    offsets = []
    for b in blocks:
        offsets.append(len(out))
        out += b
    tags = dict(tags)
    tags[offsets_tag] = (4, offsets)
    entries = []
    for tag in sorted(tags):
        kind, values = tags[tag]
        if kind == 5:  # rationals, each a pair
            blob = b''.join(struct.pack('<II', *v) for v in values)
        else:
            blob = b''.join(struct.pack('<H' if kind == 3 else '<I', v) for v in values)
        if len(blob) <= 4:
            entries.append(struct.pack('<HHI', tag, kind, len(values)) + blob.ljust(4, b'\0'))
            continue
        if len(out) % 2:
            out += b'\0'
        entries.append(struct.pack('<HHII', tag, kind, len(values), len(out)))
        out += blob
    if len(out) % 2:
        out += b'\0'
    struct.pack_into('<I', out, 4, len(out))
    out += struct.pack('<H', len(entries)) + b''.join(entries) + b'\0\0\0\0'
    with open(name, 'wb') as f:
        f.write(out)


def patch_tag(source, name, tag, change):
    """Copies a little-endian TIFF with the values of `tag` changed: the
    list of them given to `change`, which gives the new list."""
    d = bytearray(open(source, 'rb').read())
    ifd = struct.unpack_from('<I', d, 4)[0]
    for i in range(struct.unpack_from('<H', d, ifd)[0]):
        e = ifd + 2 + 12 * i
        t, kind, n = struct.unpack_from('<HHI', d, e)
        if t != tag:
            continue
        code = '<H' if kind == 3 else '<I'
        size = struct.calcsize(code)
        at = e + 8 if n * size <= 4 else struct.unpack_from('<I', d, e + 8)[0]
        values = [struct.unpack_from(code, d, at + k * size)[0] for k in range(n)]
        for k, v in enumerate(change(values)):
            struct.pack_into(code, d, at + k * size, v)
    with open(name, 'wb') as f:
        f.write(d)


def set_block_count(source, name, which, change):
    """Copies a little-endian TIFF with the byte count of its block
    `which` (negative from the last) changed by `change`."""
    def one(values):
        values[which % len(values)] = change(values[which % len(values)])
        return values
    patch_tag(source, name, 279, one)
    patch_tag(name, name, 325, one)


def tag_values(source, tag):
    """The values of `tag` in the first directory of a little-endian TIFF
    (empty when it has none)."""
    values = []
    patch_tag(source, os.devnull, tag, lambda v: values.extend(v) or v)
    return values


def damage_block(source, name, which):
    """Copies a little-endian TIFF with the last byte of its strip or tile
    `which` changed (a deflate block's check then fails)."""
    offsets = tag_values(source, 273) or tag_values(source, 324)
    counts = tag_values(source, 279) or tag_values(source, 325)
    d = bytearray(open(source, 'rb').read())
    d[offsets[which] + counts[which] - 1] ^= 0x01
    with open(name, 'wb') as f:
        f.write(d)


def open_and_print(script, k, name, w, h):
    """Adds to a zq script the lines that open picture `name` as pick and
    print every pixel's channels, the top row first (zq counts rows from
    the bottom)."""
    with open(script, 'a') as z:
        z.write('print("%s"); pic%d = openimage("%s")\n' % (name, k, name))
        for y in range(h):
            for x in range(w):
                z.write('setmapdom(int2(%d, %d)); print(evalmap(pic%d))\n' % (x, h - 1 - y, k))
