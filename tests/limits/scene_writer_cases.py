#!/usr/bin/env python3
"""The scenes of scene_writers.sh, and the check of what became of them.

    scene_writer_cases.py script EXT   a zq script writing every case as
                                       cNUMBER.EXT (stdout)
    scene_writer_cases.py check EXT... the check of the runs: each EXT/ the
                                       folder the script of EXT ran in,
                                       EXT.status its exit status (124
                                       when its time bound was hit), and
                                       EXT.out and EXT.err its output

The cases are of two kinds. `table`: a geometry of two sets of each mode
(0 to 14), drawing from the first vertex and the third, bare or with a
normal or colour array bound in each way zq has (off, overall, per
primitive set, per primitive, per vertex), per vertex as long as the
vertex array, shorter but holding every vertex drawn, and longer.
`random`: scenes drawn from a seeded generator (the same ones every run),
of one to three geometries of zero to nine vertices, sets of any mode
(some above 14), ranges inside the arrays or past them, and normal and
colour arrays of any binding, of lengths about what the sets read.
"""
import json
import os
import random
import re
import sys

PTS = ["real3(0, 0, 0)", "real3(1, 0, 0)", "real3(0, 1, 0)", "real3(1, 1, 0)", "real3(0, 0, 1)",
       "real3(1, 0, 1)", "real3(0, 1, 1)", "real3(1, 1, 1)"]
BINDINGS = ["BINDOFF", "BINDOVERALL", "BINDPERPRIMITIVESET", "BINDPERPRIMITIVE", "BINDPERVERTEX"]


def normals(n, seed):
    return "[" + ", ".join("real3(%d, %d, 1)" % ((seed + i) % 3 - 1, (seed + 2 * i) % 3 - 1) for i in range(n)) + "]"


def colours(n, seed):
    return "[" + ", ".join("real4(%g, %g, %g, 1)" % (((seed + i) % 5) / 4, ((seed + 3 * i) % 5) / 4, ((i * 7) % 5) / 4)
                           for i in range(n)) + "]"


def with_array(geometry, kind, n, binding, seed=0):
    if kind == "normal":
        return "setNormalArray(%s, %s, %s)" % (geometry, normals(n, seed), binding)
    return "setColorArray(%s, %s, %s)" % (geometry, colours(n, seed), binding)


def table_cases():
    # Two sets of each mode: vertices 0 to 5 and 2 to 5; the vertex array
    # holds 8, so 6 cover every vertex drawn.
    forms = [("bare", None, 0, None)]
    for kind in ("normal", "colour"):
        forms += [
            (kind + " off", kind, 1, "BINDOFF"),
            (kind + " overall", kind, 1, "BINDOVERALL"),
            (kind + " per set", kind, 2, "BINDPERPRIMITIVESET"),
            (kind + " per primitive", kind, 16, "BINDPERPRIMITIVE"),
            (kind + " per vertex", kind, 8, "BINDPERVERTEX"),
            (kind + " per vertex short", kind, 6, "BINDPERVERTEX"),
            (kind + " per vertex long", kind, 11, "BINDPERVERTEX"),
        ]
    forms.append(("both per vertex short", "both", 6, "BINDPERVERTEX"))
    for mode in range(15):
        for what, kind, n, binding in forms:
            g = "setVertexArray(geometry(), [%s])" % ", ".join(PTS)
            if kind in ("normal", "both"):
                g = with_array(g, "normal", n, binding, mode)
            if kind in ("colour", "both"):
                g = with_array(g, "colour", n, binding, mode)
            g += " + drawarrays(%d, 0, 6) + drawarrays(%d, 2, 4)" % (mode, mode)
            yield "table", "mode %d, %s" % (mode, what), "geode() + (%s)" % g


def random_cases(count=300, seed=53):
    r = random.Random(seed)
    modes = list(range(15)) + [15, 31]
    for case in range(count):
        geometries = []
        for _ in range(r.randint(1, 3)):
            nv = r.randint(0, 9)
            g = "setVertexArray(geometry(), [%s])" % ", ".join(
                "real3(%g, %g, %g)" % (r.randint(-4, 4) / 2, r.randint(-4, 4) / 2, r.randint(-4, 4) / 2)
                for _ in range(nv))
            sets = []
            reach = 0
            for _ in range(r.randint(0, 3)):
                mode = r.choice(modes)
                if r.random() < 0.08:  # past the arrays, or negative
                    first, count = r.choice([(nv, 3), (-1, 3), (0, -3), (max(nv - 1, 0), 4)])
                else:
                    first = r.randint(0, max(nv - 1, 0))
                    count = r.randint(0, nv - first) if nv > first else 0
                sets.append("drawarrays(%d, %d, %d)" % (mode, first, count))
                reach = max(reach, first + max(count, 0))
            for kind in ("normal", "colour"):
                if r.random() < 0.5:
                    continue
                binding = r.choice(BINDINGS)
                if binding == "BINDPERVERTEX":
                    n = r.choice([reach, nv, nv + r.randint(1, 3), max(reach - 1, 0), r.randint(min(reach, nv + 2), max(reach, nv + 2))])
                elif binding == "BINDPERPRIMITIVESET":
                    n = max(len(sets) + r.randint(-1, 1), 0)
                else:
                    n = r.randint(0, 10) if binding == "BINDPERPRIMITIVE" else r.randint(0, 2)
                g = with_array(g, kind, n, binding, case)
            geometries.append(" + ".join([g] + sets))
        scene = "geode()" + "".join(" + (%s)" % g for g in geometries)
        yield "random", "seed %d, case %d" % (seed, case), scene


def cases():
    return list(table_cases()) + list(random_cases())


# An extension whose plug-in is found only once another has loaded it
# first has a small file of that other written.
LOADED_BY = {"osg2": "osgt", "asc": "3dc", "osgz": "osgt.gz", "ivez": "osgt.gz"}


# OpenSceneGraph's own formats, which keep a set of patches; every other
# leaves it out, with a notice naming the file.
OWN = {"osg", "osgt", "osgb", "osgx", "ive"}


def osgjs_arrays(path):
    """Faults of an .osgjs file: a geometry whose per-vertex arrays differ
    in length, or a set that reads past them."""
    faults = []

    def geometries(node):
        if isinstance(node, dict):
            if "osg.Geometry" in node:
                yield node["osg.Geometry"]
            for v in node.values():
                yield from geometries(v)
        elif isinstance(node, list):
            for v in node:
                yield from geometries(v)

    def length(array):
        for kind in ("Float32Array", "Uint8Array", "Uint16Array", "Uint32Array", "Int32Array"):
            if kind in array.get("Array", {}):
                return len(array["Array"][kind]["Elements"]) // array["ItemSize"]
        return None

    with open(path) as f:
        scene = json.load(f)
    for g in geometries(scene):
        sizes = {name: length(a) for name, a in g.get("VertexAttributeList", {}).items()}
        if len(set(sizes.values())) > 1:
            faults.append("arrays of lengths %s" % sizes)
        vertices = sizes.get("Vertex") or 0
        for p in g.get("PrimitiveSetList", []):
            for kind, d in p.items():
                if kind == "DrawArrays" and d["First"] + d["Count"] > vertices:
                    faults.append("%s %d, %d past %d vertices" % (kind, d["First"], d["Count"], vertices))
                if kind.startswith("DrawElements"):
                    indices = next(iter(d["Indices"]["Array"].values()))["Elements"]
                    if indices and max(indices) >= vertices:
                        faults.append("%s index %d past %d vertices" % (kind, max(indices), vertices))
    return faults


def check(exts):
    table = cases()
    faults = []
    written = {}
    for ext in exts:
        status = open(ext + ".status").read().strip()
        out = open(ext + ".out", "rb").read().decode("utf-8", "replace")
        err = open(ext + ".err", "rb").read().decode("utf-8", "replace")
        if status == "124":
            faults.append(".%s: the time bound was hit: a writer did not return" % ext)
            continue
        # 1: an error at the console (a refused scene).
        if status not in ("0", "1") or " 7001" not in out:
            faults.append(".%s: exit status %s, the script's end %s" % (ext, status, "reached" if " 7001" in out else "not reached"))
        # What the plug-ins say names the file as the script gave it, never
        # zq's hidden temporary (.cN.EXT_XXXXXX) or a FIFO in one.
        hidden = sorted(set(re.findall(r"\S*\.c\d+\.[a-z0-9.]+_[A-Za-z0-9]{6}\S*", out + err)))
        if hidden:
            faults.append(".%s: messages name hidden temporaries: %s" % (ext, " ".join(hidden[:3])))
        written[ext] = {i for i in range(len(table)) if os.path.exists("%s/c%d.%s" % (ext, i, ext))}
        for line in out.splitlines():
            if "error 422" in line and not line.rstrip().endswith(tuple("abcdefghijklmnopqrstuvwxyz0123456789")):
                faults.append(".%s: %s" % (ext, line.strip()))
        if ext not in OWN:
            for i, (kind, what, _) in enumerate(table):
                if what.startswith("mode 14,") and i in written[ext] and "c%d.%s: " % (i, ext) not in err:
                    faults.append(".%s: case %d (%s): no notice of the patches left out" % (ext, i, what))
        if ext == "osgjs":
            for i in sorted(written[ext]):
                for f in osgjs_arrays("%s/c%d.%s" % (ext, i, ext)):
                    faults.append(".osgjs: case %d (%s): %s" % (i, table[i][1], f))
    for i, (kind, what, _) in enumerate(table):
        by = {ext for ext in written if i in written[ext]}
        if by and by != set(written):
            faults.append("case %d (%s %s): written as %s, refused as %s" %
                          (i, kind, what, " ".join(sorted(by)), " ".join(sorted(set(written) - by))))
    for f in faults:
        print(f)
    return 1 if faults else 0


def main():
    if sys.argv[1] == "cases":
        for i, (kind, what, _) in enumerate(cases()):
            print(i, kind, what)
        return
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2:]))
    ext = sys.argv[2]
    if ext in LOADED_BY:
        print('w = writenode(geode(), "../pre.%s")' % LOADED_BY[ext])
    for i, (_, _, scene) in enumerate(cases()):
        # One statement: a scene refused as its geometry joins the geode
        # writes nothing.
        print('w = writenode(%s, "c%d.%s")' % (scene, i, ext))
    print("print(7001)")


main()
