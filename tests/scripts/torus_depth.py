# torus_depth.py W H R AXIS CZ: compares qjpict.dep (W x H float32, lines in
# trace order) with the depths of a torus of ring radius 1 and tube radius R
# centred at (0, 0, CZ), its axis along AXIS (z: seen face-on, y: edge-on),
# found here independently: the first sign change of the torus function
# along each camera ray, scanned in small steps and bisected.
import math, struct, sys

w, h, r, axis, cz = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], float(sys.argv[5])
data = open("qjpict.dep", "rb").read()
if len(data) != 4 * w * h:
    sys.exit("qjpict.dep holds %d bytes, expected %d" % (len(data), 4 * w * h))
depth = struct.unpack("<%df" % (w * h), data)
f32 = lambda v: struct.unpack("<f", struct.pack("<f", v))[0]

def ray(x, y):
    s = 1.0 / (4 * max(w, h))
    px = (8 * x + 4 - (4 * w + 0.4)) * s
    py = (8 * y + 4 - (4 * h + 0.5)) * s
    n = math.sqrt(px * px + py * py + 1)
    return (px / n, py / n, -1 / n)

def f(p):
    x, y, z = p[0], p[1], p[2] - cz
    if axis == "y":
        y, z = z, y
    q = x * x + y * y + z * z + 1 - r * r
    return q * q - 4 * (x * x + y * y)

bad = 0
for y in range(h):
    for x in range(w):
        d = ray(x, y)
        at = lambda t: f((t * d[0], t * d[1], t * d[2]))
        # Scan only within the bounding sphere of radius 1 + R.
        b = cz * d[2]
        disc = b * b - (cz * cz - (1 + r) ** 2)
        hit = None
        if disc <= 0:
            t, end = 0, -1
        else:
            t, end = max(1e-5, b - math.sqrt(disc) - 1e-3), b + math.sqrt(disc) + 1e-3
        step = 1e-3
        prev = at(t)
        while t < end:
            nxt = at(t + step)
            if (prev > 0) != (nxt > 0):
                a, b = t, t + step
                for _ in range(60):
                    m = (a + b) / 2
                    if (at(m) > 0) == (prev > 0):
                        a = m
                    else:
                        b = m
                hit = (a + b) / 2
                break
            t, prev = t + step, nxt
        want = f32(-d[2] * hit) if hit is not None else 1e9
        got = depth[y * w + x]
        if not abs(got - want) <= 1e-5 * abs(want):
            bad += 1
            if bad < 10:
                print("pixel %d,%d: %r, expected %r" % (x, y, got, want))
sys.exit(1 if bad else 0)
