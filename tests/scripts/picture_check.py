# picture_check.py: helpers for the .check files of the shaded picture
# tests. They read the raw planes a render wrote (one byte a pixel, lines in
# trace order) and compare them with values computed here from the scene's
# geometry, independently of the renderer.
#
# With `resolution` (0, 0) every lattice corner of every pixel is traced and
# a pixel is the mean of its four corners: expected() evaluates the
# caller's sample function at the four corner rays, turns each colour into
# 14-bit channels and averages them into the 8-bit plane value.
import math, os, struct, sys


def load(prefix, w, h, planes=("red", "grn", "blu")):
    out = []
    for p in planes:
        name = "%s.%s" % (prefix, p)
        data = open(name, "rb").read()
        if len(data) != w * h:
            sys.exit("%s holds %d bytes, expected %d" % (name, len(data), w * h))
        out.append(data)
    return out


def ray(X, Y, w, h, zoom=1.0, ratio=1.0):
    """Unit eye-space direction of the sample at sub-sample (X, Y)."""
    s = 1.0 / (4 * max(w, h) * zoom)
    sx = sy = s
    if w < h:
        sx = ratio * s
    else:
        sy = s / ratio
    px = (X - (4 * w + 0.4)) * sx
    py = (Y - (4 * h + 0.5)) * sy
    n = math.sqrt(px * px + py * py + 1)
    return (px / n, py / n, -1 / n)


def channel14(v):
    if v != v:
        return 0
    return int(min(16383.0, max(0.0, v * 16384.0)))


def expected(sample, x, y, w, h, **view):
    """8-bit (r, g, b) of pixel (x, y) from sample(direction) -> (r, g, b)."""
    sums = [0, 0, 0]
    for dx in (0, 8):
        for dy in (0, 8):
            c = sample(ray(8 * x + dx, 8 * y + dy, w, h, **view))
            for i in range(3):
                sums[i] += channel14(c[i])
    return [(s // 4) >> 6 for s in sums]


class Checker:
    def __init__(self, prefix, w, h):
        self.w, self.h = w, h
        self.planes = load(prefix, w, h)
        self.bad = 0
        self.prefix = prefix

    def got(self, x, y):
        return [p[y * self.w + x] for p in self.planes]

    def expect(self, x, y, want, tol=1, what=""):
        got = self.got(x, y)
        if any(abs(g - e) > tol for g, e in zip(got, want)):
            self.bad += 1
            if self.bad <= 10:
                print("%s %s pixel %d,%d: got %s, expected %s" % (self.prefix, what, x, y, got, want))

    def every(self, want, tol=0):
        for y in range(self.h):
            for x in range(self.w):
                self.expect(x, y, want, tol)

    def finish(self):
        if self.bad:
            print("%s: %d pixels wrong" % (self.prefix, self.bad))
        return self.bad


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def fresnel(c, n):
    m = 1 / n if n < 1 else n
    s = math.sqrt(c * c + m * m - 0.999999999)
    r = (s - c) / (s + c)
    return r * r


def ball_hit(o, d, centre, radius):
    """Nearest t > 1e-5 where o + t d meets the ball, or None."""
    oc = [o[i] - centre[i] for i in range(3)]
    b = dot(oc, d)
    a = dot(d, d)
    c = dot(oc, oc) - radius * radius
    disc = b * b - a * c
    if disc <= 0:
        return None
    s = math.sqrt(disc)
    for t in ((-b - s) / a, (-b + s) / a):
        if t > 1e-5:
            return t
    return None


def done(*checkers):
    sys.exit(1 if sum(c.finish() for c in checkers) else 0)
