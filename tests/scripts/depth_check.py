# depth_check.py W H CHECK...: reads qjpict.dep (W x H little-endian float32,
# lines in trace order) and checks it. CHECK forms:
#   x,y=V          the pixel holds V (relative tolerance 1e-6; 1e9 for none)
#   balls:SPEC     every pixel equals the depth of a ball scene computed here
#                  in double precision: SPEC is "union" or "inter", then ";"
#                  separated balls cx,cy,cz,r; optional "@zoom", "@camz",
#                  "@viewW@shiftx" (a window moved right by shiftx columns
#                  in a view viewW wide)
#   count:LO..HI=N the number of pixels with LO <= depth <= HI is N
import math, struct, sys

w, h = int(sys.argv[1]), int(sys.argv[2])
data = open("qjpict.dep", "rb").read()
if len(data) != 4 * w * h:
    sys.exit("qjpict.dep holds %d bytes, expected %d" % (len(data), 4 * w * h))
depth = struct.unpack("<%df" % (w * h), data)
f32 = lambda v: struct.unpack("<f", struct.pack("<f", v))[0]
bad = 0

def close(a, b):
    return a == b or abs(a - b) <= 1e-6 * max(abs(a), abs(b))

def ray(x, y, zoom, view_w=None, shift=0):
    vw = view_w or w
    s = 1.0 / (4 * max(vw, h) * zoom)
    px = (8 * x + 4 - (4 * (vw + 2 * shift) + 0.4)) * s
    py = (8 * y + 4 - (4 * h + 0.5)) * s
    n = math.sqrt(px * px + py * py + 1)
    return (px / n, py / n, -1 / n)

def ball_span(o, d, c, r):
    oc = [(o[i] - c[i]) / r for i in range(3)]
    dd = [d[i] / r for i in range(3)]
    b = sum(oc[i] * dd[i] for i in range(3))
    a = sum(x * x for x in dd)
    cc = sum(x * x for x in oc) - 1
    disc = b * b - a * cc
    if disc <= 0:
        return None
    s = math.sqrt(disc)
    return ((-b - s) / a, (s - b) / a)

for check in sys.argv[3:]:
    if check.startswith("balls:"):
        desc = check[6:].split("@")
        op, *balls = desc[0].split(";")
        zoom = float(desc[1]) if len(desc) > 1 else 1.0
        camz = float(desc[2]) if len(desc) > 2 else 0.0
        view_w = int(desc[3]) if len(desc) > 3 else None
        shift = int(desc[4]) if len(desc) > 4 else 0
        balls = [[float(v) for v in b.split(",")] for b in balls]
        for y in range(h):
            for x in range(w):
                d = ray(x, y, zoom, view_w, shift)
                spans = [ball_span((0, 0, camz), d, b[:3], b[3]) for b in balls]
                if op == "union":
                    t = min([s[0] for s in spans if s and s[0] >= 1e-5], default=None)
                else:
                    if any(s is None for s in spans):
                        t = None
                    else:
                        lo, hi = max(s[0] for s in spans), min(s[1] for s in spans)
                        t = lo if lo < hi and lo >= 1e-5 else None
                want = f32(-d[2] * t) if t is not None else 1e9
                got = depth[y * w + x]
                if not (abs(got - want) <= 2e-6 * abs(want)):
                    bad += 1
                    if bad < 10:
                        print("pixel %d,%d: %r, expected %r" % (x, y, got, want))
    elif check.startswith("count:"):
        rng, n = check[6:].split("=")
        lo, hi = (float(v) for v in rng.split(".."))
        got = sum(1 for v in depth if lo <= v <= hi)
        if got != int(n):
            bad += 1
            print("%d pixels in %s, expected %s" % (got, rng, n))
    else:
        pos, v = check.split("=")
        x, y = (int(p) for p in pos.split(","))
        got = depth[y * w + x]
        if not close(got, f32(float(v))):
            bad += 1
            print("pixel %d,%d: %r, expected %s" % (x, y, got, v))
sys.exit(1 if bad else 0)
