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
Before the cases, a few scenes are each written to .osgt, to EXT and to
.osgt again, and the two .osgt files must be the same: no write changes
the scene it writes (unchanged_scenes).
"""
import concurrent.futures
import json
import os
import random
import re
import subprocess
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


# A case is a geode of geometries, each (vertices, sets, arrays): its
# vertex array, its sets as (mode, first, count), and its normal and colour
# arrays as (kind, length, binding, seed), in the order they are set.
def scene_text(geometries):
    text = "geode()"
    for vertices, sets, arrays in geometries:
        g = "setVertexArray(geometry(), [%s])" % ", ".join(vertices)
        for kind, n, binding, seed in arrays:
            g = with_array(g, kind, n, binding, seed)
        text += " + (%s)" % " + ".join([g] + ["drawarrays(%d, %d, %d)" % s for s in sets])
    return text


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
            arrays = [(k, n, binding, mode) for k in ("normal", "colour") if kind in (k, "both")]
            yield "table", "mode %d, %s" % (mode, what), [(PTS, [(mode, 0, 6), (mode, 2, 4)], arrays)]


def random_cases(count=300, seed=53):
    r = random.Random(seed)
    modes = list(range(15)) + [15, 31]
    for case in range(count):
        geometries = []
        for _ in range(r.randint(1, 3)):
            nv = r.randint(0, 9)
            vertices = ["real3(%g, %g, %g)" % (r.randint(-4, 4) / 2, r.randint(-4, 4) / 2, r.randint(-4, 4) / 2)
                        for _ in range(nv)]
            sets = []
            reach = 0
            for _ in range(r.randint(0, 3)):
                mode = r.choice(modes)
                if r.random() < 0.08:  # past the arrays, or negative
                    first, count = r.choice([(nv, 3), (-1, 3), (0, -3), (max(nv - 1, 0), 4)])
                else:
                    first = r.randint(0, max(nv - 1, 0))
                    count = r.randint(0, nv - first) if nv > first else 0
                sets.append((mode, first, count))
                reach = max(reach, first + max(count, 0))
            arrays = []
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
                arrays.append((kind, n, binding, case))
            geometries.append((vertices, sets, arrays))
        yield "random", "seed %d, case %d" % (seed, case), geometries


# ---- what becomes of each case, by OpenGL's rules ----------------------------
#
# A primitive of each mode takes whole multiples of `step` vertices, and
# nothing of fewer than `least`: (step, least). Points, and patches (of a
# size no set holds), every vertex; a mode above 14 is one OpenGL does not
# draw.
SHAPES = {0: (1, 1), 1: (2, 2), 2: (1, 2), 3: (1, 2), 4: (3, 3), 5: (1, 3), 6: (1, 3), 7: (4, 4), 8: (2, 4),
          9: (1, 3), 10: (4, 4), 11: (1, 4), 12: (6, 6), 13: (2, 6), 14: (1, 1)}
# The modes whose sets draw points, lines and triangles (those with
# adjacency among them); patches are left out of every file but
# OpenSceneGraph's own.
KINDS = {"points": {0}, "lines": {1, 2, 3, 10, 11}, "triangles": {4, 5, 6, 7, 8, 9, 12, 13}}
# Files whose readers refuse one of none of some kinds: a scene that draws
# none of them is refused.
NEEDS = {
    "3ds": ({"triangles"}, "a .3ds file holds only triangles, and the scene draws none"),
    "stl": ({"triangles"}, "an .stl file holds only triangles, and the scene draws none"),
    "ac": ({"lines", "triangles"}, "an .ac file holds only lines and triangles, and the scene draws none"),
    "dxf": ({"lines", "triangles"},
            "a .dxf file without lines or triangles is refused by its readers, and the scene draws none"),
    "obj": ({"points", "lines", "triangles"},
            "an .obj file of nothing is refused by its readers, and the scene draws nothing"),
}
BINDING = {"BINDOFF": 0, "BINDOVERALL": 1, "BINDPERPRIMITIVESET": 2, "BINDPERPRIMITIVE": 3, "BINDPERVERTEX": 4}


def drawn(mode, count):
    step, least = SHAPES[mode]
    return 0 if count < least else count - count % step


def primitives(mode, n):
    if mode in (0, 1, 4, 7):
        return n // SHAPES[mode][0]
    return 1 if n > 0 else 0


def fault(vertices, sets, arrays):
    """What a geometry reads that does not exist, in zq's words, or None:
    every set that draws must read only elements that exist in the vertex
    array and in each array bound per vertex; an array bound overall needs
    one element, one bound per primitive set one for the place of each set
    that draws, one bound per primitive one for each primitive drawn. A
    set that draws nothing (a count below a primitive, a mode OpenGL does
    not draw) reads nothing; a negative count is refused whatever the mode.
    An array set twice counts as the last one set."""
    last = {}
    for kind, n, binding, _ in arrays:
        last[kind] = (n, BINDING[binding])
    named = [(kind, "normal array" if kind == "normal" else "colour array") for kind in ("normal", "colour")]
    per_vertex = [("vertex array", len(vertices))] + [(name, last[k][0]) for k, name in named
                                                       if k in last and last[k][1] == 4]
    places, all_primitives = [], 0
    for i, (mode, first, count) in enumerate(sets):
        negative = count < 0
        if mode > 14 and not negative:
            continue
        n = drawn(mode, count) if mode <= 14 else 0
        if n == 0 and not negative:
            continue
        for name, size in per_vertex:
            if not (first >= 0 and count >= 0 and first + count <= size):
                return "primitive set %d: first %d, count %d outside the %s of %d" % (i + 1, first, count, name, size)
        places.append(i)
        all_primitives += primitives(mode, n)
    for kind, name in named:
        if kind not in last:
            continue
        size, binding = last[kind]
        if binding == 1 and size == 0:
            return "empty %s bound overall" % name
        if binding == 2:
            for place in places:
                if place >= size:
                    return "primitive set %d: no element in the %s of %d bound per primitive set" % (place + 1, name, size)
        if binding == 3 and all_primitives > size:
            return "%s of %d bound per primitive, for %d primitives" % (name, size, all_primitives)
    return None


def outcome(geometries, ext):
    """("written", None), or ("refused", the reason after the names). A
    geometry with an array bound per primitive is checked as the geode
    takes it (the error then names no file); every other when the scene is
    written, the first at fault by its place in the geode. A format whose
    readers refuse a file of none of some kinds (NEEDS) refuses a scene
    that draws none of them."""
    for k, (vertices, sets, arrays) in enumerate(geometries):
        if any(BINDING[b] == 3 for _, _, b, _ in arrays):
            why = fault(vertices, sets, arrays)
            if why:
                return "refused", "geometry %d, %s" % (k + 1, why)
    for k, (vertices, sets, arrays) in enumerate(geometries):
        why = fault(vertices, sets, arrays)
        if why:
            return "refused", "c{case}.{ext}: geometry %d, %s" % (k + 1, why)
    if ext in NEEDS:
        kinds, why = NEEDS[ext]
        modes = set().union(*(KINDS[k] for k in kinds))
        if not any(m in modes and c >= 0 and drawn(m, c) > 0 for _, sets, _ in geometries for m, _, c in sets):
            return "refused", "c{case}.{ext}: " + why
    return "written", None


def cases():
    return list(table_cases()) + list(random_cases())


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


# The readers of each extension: OpenSceneGraph's (of the extension it
# reads the file as, where it finds none by the file's own), Assimp's, and
# POV-Ray. No reader of .osgjs or .dot is installed: osgjs_arrays and the
# plug-in's own JSON stand for the first.
OSG_READS_AS = {"osg2": "osgb", "osgs": "osg", "asc": "3dc", "osgz": "osg.gz", "ivez": "ive.gz"}
NOT_READ_BY_OSG = {"pov", "osgjs", "dot"}
ASSIMP_READS = {"obj", "stl", "ac", "dxf", "3ds"}


# Printed after each case's statement: MARK + the case's number.
MARK = 9000000
# Printed after the scenes written before the cases (unchanged_scenes).
UNCHANGED = MARK - 1


def unchanged_scenes():
    """Scenes each written to .osgt, then to the extension, then to .osgt
    again: nothing zq writes changes the scene it writes, so the two .osgt
    files are the same (the .ive writer gave a node it was handed a
    user-data container). A plain node and group (which some formats
    refuse), and a geode of arrays bound per vertex and overall."""
    return ["node()", "group()",
            scene_text([(PTS, [(4, 0, 6), (1, 2, 4)], [("normal", 8, "BINDPERVERTEX", 1),
                                                       ("colour", 1, "BINDOVERALL", 2)])])]


def errors_by_case(out):
    """The errors of the run, by the case whose statement gave them: the
    one after whose mark they come."""
    by_case = {}
    case = "unchanged"
    for line in out.splitlines():
        m = re.search(r"\s(\d{7})$", line)
        if m and int(m.group(1)) == UNCHANGED:
            case = 0
        elif m and int(m.group(1)) >= MARK:
            case = int(m.group(1)) - MARK + 1
        elif "error " in line:
            by_case.setdefault(case, []).append(line.strip())
    return by_case


def read_back(ext, files, faults):
    """Reads every file back with each reader of its format; a file a
    reader refuses (or ends on) is a fault."""
    reader = os.path.join(os.environ.get("ZQD", "."), "tests", "scene_reader")
    if not files:
        return
    if ext not in NOT_READ_BY_OSG:
        as_ext = OSG_READS_AS.get(ext, ext)
        os.makedirs("read_" + ext, exist_ok=True)
        names = []
        for f in files:
            name = "read_%s/%s.%s" % (ext, os.path.basename(f).split(".")[0], as_ext)
            if not os.path.lexists(name):
                os.symlink(os.path.abspath(f), name)
            names.append(name)
        readers = [("osg", names)]
        if ext in ASSIMP_READS:
            readers.append(("assimp", files))
        for library, paths in readers:
            r = subprocess.run([reader, library] + paths, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            report = r.stdout.decode("utf-8", "replace").splitlines()
            for line in report:
                if ": refused" in line:
                    faults.append(".%s: %s's reader refuses %s" % (ext, library, line))
            if r.returncode not in (0, 1) or len(report) != len(paths):
                faults.append(".%s: %s's reader ended (status %d) after %d of %d files" %
                              (ext, library, r.returncode, len(report), len(paths)))
    if ext == "pov":
        def parse(f):
            r = subprocess.run(["povray", "+I" + os.path.abspath(f), "+O" + os.path.abspath(f) + ".png", "+W4",
                                "+H4", "-D", "-V", "+WT1"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               timeout=300)
            return f, r.returncode, r.stderr.decode("utf-8", "replace")
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            for f, status, err in pool.map(parse, files):
                if status != 0:
                    faults.append(".pov: POV-Ray does not read %s: %s" % (f, " ".join(err.strip().splitlines()[-2:])))


def check(exts):
    table = cases()
    faults = []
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
        for k in range(len(unchanged_scenes())):
            before, after = (os.path.join(ext, "u%d_%s.osgt" % (k, when)) for when in ("before", "after"))
            if not (os.path.exists(before) and os.path.exists(after)):
                faults.append(".%s: unchanged scene %d: its .osgt files were not written" % (ext, k))
            elif open(before, "rb").read() != open(after, "rb").read():
                faults.append(".%s: unchanged scene %d: the scene changed when written (%s, %s)" % (ext, k, before, after))
        by_case = errors_by_case(out)
        for line in by_case.get(len(table), []):
            faults.append(".%s: an error after the last case: %s" % (ext, line))
        # Each case as its rule has it: written, with no error; or refused,
        # no file made, with one error 422 whose reason is the rule's, after
        # the file's name where the write refused it. A reason that is only
        # the file's name says nothing.
        written = []
        for i, (kind, what, geometries) in enumerate(table):
            name = "c%d.%s" % (i, ext)
            made = os.path.exists(os.path.join(ext, name))
            errors = by_case.get(i, [])
            for line in errors:
                if re.search(r"(^|: )c%d\.%s$" % (i, re.escape(ext)), line.rstrip()):
                    faults.append(".%s: case %d (%s): a 422 that gives no reason: %s" % (ext, i, what, line))
            result, why = outcome(geometries, ext)
            if result == "written":
                if not made or errors:
                    faults.append(".%s: case %d (%s %s): not written: %s" %
                                  (ext, i, kind, what, errors[0] if errors else "no error, no file"))
                else:
                    written.append(os.path.join(ext, name))
                continue
            want = "error 422: scene refused or cannot write the OpenSceneGraph file: " + why.format(case=i, ext=ext)
            if made or len(errors) != 1 or not errors[0].endswith(want):
                faults.append(".%s: case %d (%s %s): %s; expected refused, no file, with ...%s" %
                              (ext, i, kind, what, "written" if made else " | ".join(errors) or "no error", want))
        if ext not in OWN:
            for i, (kind, what, _) in enumerate(table):
                if what.startswith("mode 14,") and os.path.join(ext, "c%d.%s" % (i, ext)) in written \
                        and "c%d.%s: " % (i, ext) not in err:
                    faults.append(".%s: case %d (%s): no notice of the patches left out" % (ext, i, what))
        if ext == "osgjs":
            for f in written:
                for fault_text in osgjs_arrays(f):
                    faults.append(".osgjs: %s: %s" % (f, fault_text))
        read_back(ext, written, faults)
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
    for k, scene in enumerate(unchanged_scenes()):
        print("u%d = %s" % (k, scene))
        for name in ("u%d_before.osgt", "u%d." + ext, "u%d_after.osgt"):
            print('w = writenode(u%d, "%s")' % (k, name % k))
    print("print(%d)" % UNCHANGED)
    for i, (_, _, geometries) in enumerate(cases()):
        # One statement: a scene refused as its geometry joins the geode
        # writes nothing.
        print('w = writenode(%s, "c%d.%s")' % (scene_text(geometries), i, ext))
        print("print(%d)" % (MARK + i))
    print("print(7001)")


main()
