#!/usr/bin/env python3
"""Reads back the files the scene writers made of the scenes of a table and
compares what each holds with what its scene draws.

    scene_drawn_check.py CASES

CASES is the table of mesh_osg_drawn.setup: name | w ... or r | the case's
geometry g | a statement | the scene (default: geode() + good + g), where
good draws the triangle of pts 0, 1, 2 and every geometry's vertex array is
pts, the eight corners of the unit cube. The scenes written are NAME.EXT in
the current directory. What a scene draws comes from the drawarrays() of its
geometries, by OpenGL's rules; each file is read back by osgconv (.osgt as
written) and compared, by what its format holds:
  .osgt .osg .ive .osgb .obj .dxf  points, lines and faces;
  .ac   lines and faces (points are left out), each line strip or loop as
        one line surface (the reader makes a strip of either); and in the
        file, a closed line for each loop, an open line for each line and
        strip, and polygons of as many triangles as are drawn;
  .dxf  also in the file: its sections and end, and a POINT, LINE and
        3DFACE for each point, segment and triangle drawn, nothing else;
  .stl .3ds  faces;
  .pov  the number of triangles (read from the file: osgconv reads no POV);
  .iv   nothing (the Inventor writer writes no geometry).
Points and lines are compared as the points and segments drawn, with their
coordinates; faces as the triangles OpenGL draws of them (a quad two, a
polygon of n vertices n - 2), with the corners they are drawn from.
Prints one line per fault and exits 1 when there is any.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

PTS = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0), (0, 0, 1), (1, 0, 1), (0, 1, 1), (1, 1, 1)]
NAMES = {"GLPOINTS": 0, "GLLINES": 1, "GLTRIANGLES": 4, "GLQUADS": 7}
MODES = ["POINTS", "LINES", "LINE_LOOP", "LINE_STRIP", "TRIANGLES", "TRIANGLE_STRIP", "TRIANGLE_FAN", "QUADS",
         "QUAD_STRIP", "POLYGON", "LINES_ADJACENCY", "LINE_STRIP_ADJACENCY", "TRIANGLES_ADJACENCY",
         "TRIANGLE_STRIP_ADJACENCY"]
# A primitive of the mode: whole multiples of step vertices, at least least.
SHAPES = {"POINTS": (1, 1), "LINES": (2, 2), "LINE_LOOP": (1, 2), "LINE_STRIP": (1, 2), "TRIANGLES": (3, 3),
          "TRIANGLE_STRIP": (1, 3), "TRIANGLE_FAN": (1, 3), "QUADS": (4, 4), "QUAD_STRIP": (2, 4),
          "POLYGON": (1, 3), "LINES_ADJACENCY": (4, 4), "LINE_STRIP_ADJACENCY": (1, 4),
          "TRIANGLES_ADJACENCY": (6, 6), "TRIANGLE_STRIP_ADJACENCY": (2, 6)}

faults = []


def fault(path, what):
    faults.append(f"{path}: {what}")


def primitives(mode, idx):
    """What OpenGL draws of a run of vertices: (kind, vertices), kind point,
    line (a segment), strip (a line strip or loop as one) or face."""
    step, least = SHAPES.get(mode, (1, 1))
    n = len(idx)
    if mode not in SHAPES or n < least:
        return []
    idx = idx[:n - n % step]
    n = len(idx)
    if mode == "POINTS":
        return [("point", [i]) for i in idx]
    if mode == "LINES":
        return [("line", idx[k:k + 2]) for k in range(0, n, 2)]
    if mode == "LINE_STRIP":
        return [("line", idx[k:k + 2]) for k in range(n - 1)]
    if mode == "LINE_LOOP":
        return [("line", idx[k:k + 2]) for k in range(n - 1)] + [("line", [idx[-1], idx[0]])]
    if mode == "TRIANGLES":
        return [("face", idx[k:k + 3]) for k in range(0, n, 3)]
    if mode == "TRIANGLE_STRIP":
        return [("face", idx[k:k + 3]) for k in range(n - 2)]
    if mode == "TRIANGLE_FAN":
        return [("face", [idx[0], idx[k + 1], idx[k + 2]]) for k in range(n - 2)]
    if mode == "QUADS":
        return [("face", idx[k:k + 4]) for k in range(0, n, 4)]
    if mode == "QUAD_STRIP":
        return [("face", [idx[k], idx[k + 1], idx[k + 3], idx[k + 2]]) for k in range(0, n - 2, 2)]
    # With adjacency, only some vertices are drawn; the others are neighbours.
    if mode == "LINES_ADJACENCY":
        return [("line", idx[k + 1:k + 3]) for k in range(0, n, 4)]
    if mode == "LINE_STRIP_ADJACENCY":
        return [("line", idx[k:k + 2]) for k in range(1, n - 2)]
    if mode == "TRIANGLES_ADJACENCY":
        return [("face", idx[k:k + 5:2]) for k in range(0, n, 6)]
    if mode == "TRIANGLE_STRIP_ADJACENCY":
        return [("face", idx[k:k + 5:2]) for k in range(0, n - 4, 2)]
    return [("face", idx)]  # POLYGON


def line_surfaces(mode, idx):
    """The line surfaces of an AC3D file for a set: a segment each of LINES
    and of lines with adjacency, one of a strip or loop (as the reader gives
    it back: a strip) and of a strip with adjacency."""
    step, least = SHAPES.get(mode, (1, 1))
    n = len(idx) - len(idx) % step
    if len(idx) < least:
        return []
    if mode == "LINES":
        return [tuple(idx[k:k + 2]) for k in range(0, n, 2)]
    if mode in ("LINE_STRIP", "LINE_LOOP"):
        return [tuple(idx[:n])]
    if mode == "LINES_ADJACENCY":
        return [tuple(idx[k + 1:k + 3]) for k in range(0, n, 4)]
    if mode == "LINE_STRIP_ADJACENCY":
        return [tuple(idx[1:n - 1])]
    return []


class Drawn:
    """What a scene or a file draws: points and segments (as multisets of
    coordinates), triangles and the corners they are drawn from, line
    surfaces (as runs of coordinates)."""

    def __init__(self):
        self.points = collections.Counter()
        self.lines = collections.Counter()
        self.triangles = 0
        self.corners = set()
        self.surfaces = collections.Counter()
        self.loops = 0

    def add(self, kind, coords):
        if kind == "point":
            self.points[coords[0]] += 1
        elif kind == "line":
            self.lines[tuple(sorted(coords))] += 1
        elif kind == "face":
            # A reader's face may repeat its first corner at its end (the
            # DXF 3DFACE of a triangle), or add corners of its own where it
            # divides a polygon that crosses itself: corners are those of
            # the cube.
            while len(coords) > 1 and coords[-1] == coords[0]:
                coords = coords[:-1]
            self.triangles += max(len(coords) - 2, 0)
            self.corners.update(c for c in coords if c in PTS)

    def add_surface(self, coords):
        run = tuple(coords)
        self.surfaces[min(run, run[::-1])] += 1


def scene_drawn(geometry_expr, scene_expr):
    """What the scene of a table row draws."""
    d = Drawn()
    geometries = []
    if re.search(r"\bgood\b", scene_expr):
        geometries.append([(4, 0, 3)])
    if re.search(r"\bg\b", scene_expr):
        sets = []
        for mode, first, count in re.findall(r"drawarrays\((\w+), (-?\d+), (-?\d+)\)", geometry_expr):
            sets.append((NAMES[mode] if mode in NAMES else int(mode), int(first), int(count)))
        geometries.append(sets)
    for sets in geometries:
        for mode, first, count in sets:
            name = MODES[mode] if 0 <= mode < len(MODES) else None
            if count <= 0 or name is None:
                continue
            idx = list(range(first, first + count))
            for kind, vs in primitives(name, idx):
                d.add(kind, [PTS[i] for i in vs])
            for run in line_surfaces(name, idx):
                d.add_surface([PTS[i] for i in run])
            d.loops += name == "LINE_LOOP" and count >= 2
    return d


def tokens(text):
    return re.findall(r'"(?:[^"\\]|\\.)*"|[{}]|[^\s{}]+', text)


def read_osgt(path):
    """The geometries of an .osgt file: their vertex arrays and primitive
    sets (DrawArrays, DrawArrayLengths and DrawElements*), each set as
    (mode, [runs of indices])."""
    t = tokens(open(path).read())
    arrays = {}  # UniqueID -> vectors, for an array written once more by its ID alone
    geometries = []
    stack = []  # (kind, data) of each brace open
    i = 0

    def innermost(kind):
        return next((data for k, data in reversed(stack) if k == kind), None)

    while i < len(t):
        w = t[i]
        nxt = t[i + 1] if i + 1 < len(t) else ""
        if w == "{":
            stack.append(("", None))
        elif w == "}":
            kind, data = stack.pop()
            g = innermost("geometry")
            if kind == "geometry":
                geometries.append(data)
            elif kind == "set" and g is not None:
                g["sets"].append(data)
            elif kind == "array":
                if data["id"] is not None and data["values"] is not None:
                    arrays[data["id"]] = data["values"]
                values = data["values"] if data["values"] is not None else arrays.get(data["id"], [])
                if g is not None and innermost("slot") == "VertexArray" and g["vertices"] is None:
                    g["vertices"] = values
        elif w == "osg::Geometry" and nxt == "{":
            stack.append(("geometry", {"vertices": None, "sets": []}))
            i += 1
        elif w == "VertexArray" and i + 2 < len(t) and t[i + 2] == "{":
            stack.append(("slot", w))
            i += 2
        elif re.match(r"osg::Vec[234]d?Array$", w) and nxt == "{":
            stack.append(("array", {"id": None, "values": None, "n": int(w[8])}))
            i += 1
        elif (w.startswith("osg::DrawArrays") or w.startswith("osg::DrawElements")
              or w == "osg::DrawArrayLengths") and nxt == "{":
            stack.append(("set", {"type": w, "mode": "POINTS", "first": 0, "count": 0, "vector": []}))
            i += 1
        elif stack and stack[-1][0] == "array" and w == "UniqueID":
            stack[-1][1]["id"] = nxt
            i += 1
        elif stack and stack[-1][0] == "array" and w == "vector" and t[i + 2] == "{":
            n, k = int(nxt), stack[-1][1]["n"]
            nums = [float(x) for x in t[i + 3:i + 3 + n * k]]
            stack[-1][1]["values"] = [tuple(nums[j * k:j * k + 3]) for j in range(n)]
            i += 3 + n * k
        elif stack and stack[-1][0] == "set" and w in ("Mode", "First", "Count"):
            s = stack[-1][1]
            if w == "Mode":
                s["mode"] = nxt
            else:
                s[w.lower()] = int(nxt)
            i += 1
        elif stack and stack[-1][0] == "set" and w == "vector" and t[i + 2] == "{":
            n = int(nxt)
            stack[-1][1]["vector"] = [int(x) for x in t[i + 3:i + 3 + n]]
            i += 3 + n
        i += 1
    return geometries


def runs_of(s):
    if s["type"] == "osg::DrawArrays":
        return [list(range(s["first"], s["first"] + s["count"]))]
    if s["type"] == "osg::DrawArrayLengths":
        runs, f = [], s["first"]
        for n in s["vector"]:
            runs.append(list(range(f, f + n)))
            f += n
        return runs
    return [s["vector"]]


def file_drawn(osgt):
    """What an .osgt file draws; its line strips are also line surfaces."""
    d = Drawn()
    for g in read_osgt(osgt):
        v = g["vertices"] or []
        for s in g["sets"]:
            for run in runs_of(s):
                if any(i >= len(v) for i in run):
                    fault(osgt, f"a {s['mode']} set names a vertex past the {len(v)}")
                    continue
                coords = [tuple(round(x, 6) for x in v[i]) for i in run]
                for kind, vs in primitives(s["mode"], list(range(len(run)))):
                    d.add(kind, [coords[j] for j in vs])
                if s["mode"] in ("LINES",):
                    for k in range(0, len(coords) - 1, 2):
                        d.add_surface(coords[k:k + 2])
                elif s["mode"] in ("LINE_STRIP", "LINE_LOOP"):
                    d.add_surface(coords)
    return d


def ac_types(path):
    """The surfaces of an AC3D file by type (0 polygon, 1 closed line, 2 open
    line), and the triangles of its polygons (n - 2 of n references)."""
    types = collections.Counter()
    triangles = 0
    polygon = False
    for line in open(path):
        m = re.match(r"SURF 0x([0-9a-fA-F]+)", line)
        if m:
            types[int(m.group(1), 16) & 0xF] += 1
            polygon = int(m.group(1), 16) & 0xF == 0
        elif line.startswith("refs ") and polygon:
            triangles += max(int(line.split()[1]) - 2, 0)
    return types, triangles


def pov_triangles(path):
    """The triangles of a POV file: the count that opens each mesh2's
    face_indices."""
    return sum(int(n) for n in re.findall(r"face_indices\s*\{\s*(\d+)", open(path).read()))


def dxf_entities(path):
    """The entities of a DXF file by type, and whether it has its header,
    table, entities and end."""
    lines = [line.strip() for line in open(path)]
    pairs = list(zip(lines[0::2], lines[1::2]))
    entities = collections.Counter()
    sections = []
    section = None
    for k, (code, value) in enumerate(pairs):
        if code != "0":
            continue
        if value == "SECTION" and k + 1 < len(pairs):
            section = pairs[k + 1][1]
            sections.append(section)
        elif value == "ENDSEC":
            section = None
        elif section == "ENTITIES":
            entities[value] += 1
    whole = sections == ["HEADER", "TABLES", "ENTITIES"] and pairs and pairs[-1] == ("0", "EOF")
    return entities, whole


# What each format holds of a scene.
HOLDS = {"osgt": "plf", "osg": "plf", "ive": "plf", "osgb": "plf", "obj": "plf", "dxf": "plf", "ac": "sf",
         "stl": "f", "3ds": "f", "iv": "", "pov": "t"}


def compare(path, want, got, holds):
    def show(c):
        return sorted(c.items())
    if "p" in holds and want.points != got.points:
        fault(path, f"points {show(got.points)}, drawn {show(want.points)}")
    if "l" in holds and want.lines != got.lines:
        fault(path, f"lines {show(got.lines)}, drawn {show(want.lines)}")
    if "s" in holds and want.surfaces != got.surfaces:
        fault(path, f"line surfaces {show(got.surfaces)}, drawn {show(want.surfaces)}")
    if "f" in holds and (want.triangles, want.corners) != (got.triangles, got.corners):
        fault(path, f"{got.triangles} triangles of corners {sorted(got.corners)}, "
                    f"drawn {want.triangles} of {sorted(want.corners)}")
    if not holds and (got.points or got.lines or got.triangles):
        fault(path, "holds geometry")


def main(table):
    with tempfile.TemporaryDirectory() as tmp:
        for row in open(table):
            fields = row.rstrip("\n").split("|")
            if len(fields) < 3 or fields[1] == "r":
                continue
            name, geometry = fields[0], fields[2]
            scene = fields[4] if len(fields) > 4 and fields[4] else "geode() + good + g"
            want = scene_drawn(geometry, scene)
            for ext, holds in HOLDS.items():
                path = f"{name}.{ext}"
                # Refused where the format's readers refuse a file without
                # what the scene draws: of the .3ds and .stl files,
                # triangles; of the .dxf and .ac files, lines or
                # triangles; of the .obj files, anything.
                needs = {"3ds": "f", "stl": "f", "dxf": "lf", "ac": "lf", "obj": "plf"}.get(ext)
                drawn = {"p": want.points, "l": want.lines, "f": want.triangles}
                if needs and not any(drawn[k] for k in needs):
                    if os.path.exists(path):
                        fault(path, "written of a scene that draws none of what its readers need")
                    continue
                if not os.path.exists(path):
                    fault(path, "not written")
                    continue
                if ext == "pov":
                    # No reader of OpenSceneGraph's reads POV: its mesh2
                    # face counts are compared.
                    got = pov_triangles(path)
                    if got != want.triangles:
                        fault(path, f"{got} triangles, drawn {want.triangles}")
                    continue
                back = path if ext == "osgt" else os.path.join(tmp, "back.osgt")
                if ext != "osgt":
                    if os.path.exists(back):
                        os.remove(back)
                    options = ["-O", "noRotation"] if ext == "obj" else []
                    r = subprocess.run(["osgconv", *options, path, back], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, text=True, timeout=300)
                    if r.returncode != 0 or not os.path.exists(back) or "expected" in r.stderr:
                        fault(path, "osgconv does not read it: " + " ".join(r.stderr.split()[-12:]))
                        continue
                compare(path, want, file_drawn(back), holds)
                if ext == "ac":
                    types, triangles = ac_types(path)
                    lines = sum(want.surfaces.values())
                    if (types[1], types[2]) != (want.loops, lines - want.loops):
                        fault(path, f"{types[1]} closed and {types[2]} open lines, drawn {want.loops} loops "
                                    f"and {lines - want.loops} other lines")
                    if triangles != want.triangles:
                        fault(path, f"polygons of {triangles} triangles, drawn {want.triangles}")
                if ext == "dxf":
                    entities, whole = dxf_entities(path)
                    drawn = collections.Counter({"POINT": sum(want.points.values()),
                                                 "LINE": sum(want.lines.values()), "3DFACE": want.triangles})
                    if not whole or +entities != +drawn:
                        fault(path, f"entities {dict(entities)}{'' if whole else ', not whole'}, "
                                    f"drawn {dict(+drawn)}")
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
