# depth_check.py W H CHECK...: reads qjpict.dep (W x H little-endian float32,
# lines in trace order) and checks it. CHECK forms:
#   x,y=V          the pixel holds V (relative tolerance 1e-6; 1e9 for none)
#   balls:SCENE    every pixel equals the depth of a ball scene computed here
#                  in double precision: SCENE is "union" or "inter", then ";"
#                  separated balls cx,cy,cz,r; optional "@zoom", "@camz",
#                  "@viewW@shiftx" (a window moved right by shiftx columns
#                  in a view viewW wide)
#                  "diff" subtracts every later ball from the first
#   count:LO..HI=N the number of pixels with LO <= depth <= HI is N
#   square:H,D,E   a face |x|, |y| <= H at z = -D seen from the eye: every
#                  ray through it has depth D - E*cos(angle to the view
#                  axis), every other 1e9 (rays within 1e-3 of the edge
#                  are not checked)
#   box:M          the cube [-0.5, 0.5]^3 (solid) under the 3x4 matrix M,
#                  twelve numbers row by row; rays within 1e-4 of its
#                  silhouette are not checked
#   hfield:N,E     the height field of grid_mesh(N) (below, the same mesh
#                  as the scripts build), hit first E before the surface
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

def grid_mesh(n):
    """Vertices (i, j) at x = -1 + 2i/n, y = -1 + 2j/n, z = -3 + h/16 with
    h = (5i + 3j) mod 7 - 3; two triangles per cell."""
    verts = [(-1 + 2 * i / n, -1 + 2 * j / n, -3 + ((5 * i + 3 * j) % 7 - 3) / 16)
             for i in range(n + 1) for j in range(n + 1)]
    tris = []
    for i in range(n):
        for j in range(n):
            v = i * (n + 1) + j
            tris += [(v, v + n + 1, v + n + 2), (v, v + n + 2, v + 1)]
    return verts, tris

def triangle_t(d, a, b, c):
    e1 = [b[i] - a[i] for i in range(3)]
    e2 = [c[i] - a[i] for i in range(3)]
    p = [d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]]
    det = sum(e1[i] * p[i] for i in range(3))
    if det == 0:
        return None
    s = [-a[i] for i in range(3)]
    u = sum(s[i] * p[i] for i in range(3)) / det
    q = [s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]]
    v = sum(d[i] * q[i] for i in range(3)) / det
    if u < 0 or v < 0 or u + v > 1:
        return None
    return sum(e2[i] * q[i] for i in range(3)) / det

def expect(x, y, want):
    global bad
    got = depth[y * w + x]
    if not (abs(got - want) <= 2e-6 * abs(want)):
        bad += 1
        if bad < 10:
            print("pixel %d,%d: %r, expected %r" % (x, y, got, want))

for check in sys.argv[3:]:
    if check.startswith("square:"):
        hh, dd, ee = (float(v) for v in check[7:].split(","))
        for y in range(h):
            for x in range(w):
                d = ray(x, y, 1.0)
                px, py = d[0] / -d[2] * dd, d[1] / -d[2] * dd
                if abs(abs(px) - hh) < 1e-3 or abs(abs(py) - hh) < 1e-3:
                    continue
                inside = abs(px) <= hh and abs(py) <= hh
                expect(x, y, f32(dd + ee * d[2]) if inside else 1e9)
        continue
    if check.startswith("box:"):
        m = [float(v) for v in check[4:].split(",")]
        a = [[m[4 * i + j] for j in range(3)] for i in range(3)]
        tr = [m[3], m[7], m[11]]
        det = (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
               + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]))
        inv = [[(a[(j + 1) % 3][(i + 1) % 3] * a[(j + 2) % 3][(i + 2) % 3]
                 - a[(j + 1) % 3][(i + 2) % 3] * a[(j + 2) % 3][(i + 1) % 3]) / det for j in range(3)] for i in range(3)]
        def box_t(d, half):
            o = [sum(inv[i][j] * -tr[j] for j in range(3)) for i in range(3)]
            v = [sum(inv[i][j] * d[j] for j in range(3)) for i in range(3)]
            lo, hi = -1e300, 1e300
            for i in range(3):
                if v[i] == 0:
                    if abs(o[i]) > half:
                        return None
                    continue
                t1, t2 = (-half - o[i]) / v[i], (half - o[i]) / v[i]
                lo, hi = max(lo, min(t1, t2)), min(hi, max(t1, t2))
            return lo if lo < hi else None
        for y in range(h):
            for x in range(w):
                d = ray(x, y, 1.0)
                t = box_t(d, 0.5)
                if (box_t(d, 0.5 - 1e-4) is None) != (box_t(d, 0.5 + 1e-4) is None):
                    continue
                expect(x, y, f32(-d[2] * t) if t is not None else 1e9)
        continue
    if check.startswith("hfield:"):
        nn, ee = check[7:].split(",")
        verts, tris = grid_mesh(int(nn))
        for y in range(h):
            for x in range(w):
                d = ray(x, y, 1.0)
                ts = [t for t in (triangle_t(d, verts[a], verts[b], verts[c]) for a, b, c in tris) if t is not None]
                expect(x, y, f32(-d[2] * (min(ts) - float(ee))) if ts else 1e9)
        continue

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
                elif op == "diff":
                    t = None
                    if spans[0]:
                        cuts = [s for s in spans[1:] if s]
                        for c in sorted([spans[0][0]] + [s[1] for s in cuts]):
                            if spans[0][0] <= c < spans[0][1] and c >= 1e-5 and \
                                    not any(s[0] < c < s[1] for s in cuts) and \
                                    not (c == spans[0][0] and any(s[0] <= c < s[1] for s in cuts)):
                                t = c
                                break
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
