#!/usr/bin/env python3
"""Checks files that the scene writers made: that none names an element it
does not hold, and that osgconv reads each without crashing.

    scene_file_check.py FILE...

Prints one line per fault and exits 1 when there is any. By the extension:
  .obj  every v/vt/vn index of a face, line or point within the file's
        v, vt and vn lines;
  .pov  every mesh2 list holds the entries it declares; face indices within
        the vertex vectors, normal and uv indices within the normal and uv
        vectors (none without them); POV-Ray parses the file;
  .ac   every surface's vertex references within its object's vertices, as
        many surfaces as the object declares;
  .osgt (and .osg, .ive, .osgb, read back by osgconv as .osgt) every
        DrawArrays draws something, whole primitives of its mode only, and
        reads only vertices that exist in the vertex array and in every
        array bound per vertex; an array bound overall holds an element,
        one bound per primitive set one for each set.
Every file, whatever its format, is read by osgconv, which must not end on
a signal.
"""
import os
import re
import subprocess
import sys
import tempfile

faults = []


def fault(path, what):
    faults.append(f"{path}: {what}")


# What a primitive of the mode takes (OpenGL's rules): whole multiples of
# step vertices, and at least `least`.
SHAPES = {
    "POINTS": (1, 1), "LINES": (2, 2), "LINE_LOOP": (1, 2), "LINE_STRIP": (1, 2),
    "TRIANGLES": (3, 3), "TRIANGLE_STRIP": (1, 3), "TRIANGLE_FAN": (1, 3), "QUADS": (4, 4),
    "QUAD_STRIP": (2, 4), "POLYGON": (1, 3),
}


def check_obj(path):
    counts = {"v": 0, "vt": 0, "vn": 0}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] in counts:
                counts[words[0]] += 1
            elif words[0] in ("f", "l", "p"):
                for corner in words[1:]:
                    for kind, index in zip(("v", "vt", "vn"), corner.split("/")):
                        if index == "":
                            continue
                        i = int(index)
                        if not (1 <= i <= counts[kind] or -counts[kind] <= i <= -1):
                            fault(path, f"{line.strip()!r} names {kind} {i} of {counts[kind]}")


def check_pov(path):
    text = open(path).read()
    for mesh in re.findall(r"mesh2\s*\{(.*?)\n\s*texture", text, re.S):
        lists = {}
        for name, body in re.findall(r"(\w+)\s*\{\s*([^{}]*)\}", mesh):
            head = body.split(",", 1)
            declared = int(head[0])
            entries = re.findall(r"<([^<>]*)>", head[1] if len(head) > 1 else "")
            if len(entries) != declared:
                fault(path, f"{name} declares {declared} and holds {len(entries)}")
            lists[name] = entries
        for indices, vectors in (("face_indices", "vertex_vectors"), ("normal_indices", "normal_vectors"),
                                 ("uv_indices", "uv_vectors")):
            if indices not in lists:
                continue
            n = len(lists.get(vectors, []))
            for entry in lists[indices]:
                for i in (int(x) for x in entry.split(",")):
                    if not 0 <= i < n:
                        fault(path, f"{indices} <{entry.strip()}> past the {n} {vectors}")


def check_ac(path):
    lines = [l.split() for l in open(path)]
    numvert = declared = surfaces = 0
    refs = 0

    def close_object():
        if declared != surfaces:
            fault(path, f"an object declares {declared} surfaces and holds {surfaces}")

    in_object = False
    k = 0
    while k < len(lines):
        w = lines[k]
        k += 1
        if not w:
            continue
        if w[0] == "OBJECT":
            if in_object:
                close_object()
            in_object, numvert, declared, surfaces = True, 0, 0, 0
        elif w[0] == "numvert":
            numvert = int(w[1])
            k += numvert
        elif w[0] == "numsurf":
            declared = int(w[1])
        elif w[0] == "SURF":
            surfaces += 1
        elif w[0] == "refs":
            refs = int(w[1])
            for _ in range(refs):
                r = lines[k] if k < len(lines) else []
                if not r or not r[0].isdigit():
                    fault(path, f"a surface declares {refs} references and holds fewer")
                    break
                if int(r[0]) >= numvert:
                    fault(path, f"a surface names vertex {r[0]} of {numvert}")
                k += 1
    if in_object:
        close_object()


def check_osgt(path, shown):
    """Geometries of an .osgt file: their DrawArrays against their arrays.
    Objects written once more (a shared array) hold only their UniqueID."""
    sizes = {}  # UniqueID of an array -> its size
    stack = []
    geometry = None
    array = None

    def finish(g):
        for mode, first, count in g["sets"]:
            step, least = SHAPES.get(mode, (1, 1))
            if count == 0:
                fault(shown, f"a {mode} set of count 0")
            elif count < least or count % step:
                fault(shown, f"a {mode} set of count {count}: an incomplete primitive")
            for slot, (binding, size) in g["arrays"].items():
                if (binding == "BIND_PER_VERTEX" or slot == "VertexArray") and first + count > size:
                    fault(shown, f"a {mode} set of first {first}, count {count} past the {slot} of {size}")
        for slot, (binding, size) in g["arrays"].items():
            if binding == "BIND_OVERALL" and size < 1:
                fault(shown, f"an empty {slot} bound overall")
            if binding == "BIND_PER_PRIMITIVE_SET" and size < len(g["sets"]):
                fault(shown, f"a {slot} of {size} for {len(g['sets'])} sets")

    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[-1] == "{":
            stack.append(w[0])
            if w[0] == "osg::Geometry":
                geometry = {"sets": [], "arrays": {}, "depth": len(stack), "id": None}
            elif geometry and w[0] == "osg::DrawArrays":
                geometry["sets"].append(["POINTS", 0, 0])
            elif geometry and w[0].endswith("Array") and len(stack) == geometry["depth"] + 1:
                array = {"slot": w[0], "binding": "BIND_UNDEFINED", "size": None, "id": None}
            elif array and w[0] == "vector" and len(stack) == geometry["depth"] + 3:
                array["size"] = int(w[1])
            continue
        if w[0] == "}":
            top = stack.pop()
            if geometry and len(stack) == geometry["depth"] - 1 and top == "osg::Geometry":
                # A geometry written in full (not a reference to one before).
                if geometry["sets"] or geometry["arrays"]:
                    finish(geometry)
                geometry = None
            elif array and len(stack) == geometry["depth"]:
                size = array["size"] if array["size"] is not None else sizes.get(array["id"], 0)
                if array["id"] is not None and array["size"] is not None:
                    sizes[array["id"]] = array["size"]
                geometry["arrays"][array["slot"]] = (array["binding"], size)
                array = None
            continue
        if not geometry:
            continue
        depth = len(stack) - geometry["depth"]
        if stack[-1] == "osg::DrawArrays":
            s = geometry["sets"][-1]
            if w[0] == "Mode":
                s[0] = w[1]
            elif w[0] == "First":
                s[1] = int(w[1])
            elif w[0] == "Count":
                s[2] = int(w[1])
        elif array and depth == 2:
            if w[0] == "UniqueID":
                array["id"] = w[1]
            elif w[0] == "Binding":
                array["binding"] = w[1]


def osgconv(path, out):
    """osgconv reads the file and writes `out`; a fault when it ends on a
    signal (a backstop of minutes tells a reader that never ends)."""
    try:
        r = subprocess.run(["osgconv", path, out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=300)
    except subprocess.TimeoutExpired:
        fault(path, "osgconv did not end")
        return False
    if r.returncode < 0:
        fault(path, f"osgconv ended on signal {-r.returncode}")
        return False
    return r.returncode == 0


def povray(path, tmp):
    """POV-Ray parses the scene (and renders it, 4 x 4 pixels)."""
    r = subprocess.run(["povray", "+I" + os.path.abspath(path), "+O" + os.path.join(tmp, "pov.png"), "+W4", "+H4",
                        "-D", "-V", "+WT1"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                       cwd=tmp, timeout=300)
    if r.returncode != 0:
        fault(path, "POV-Ray does not read it: " + " ".join(r.stderr.strip().splitlines()[-3:]))


def main(paths):
    with tempfile.TemporaryDirectory() as tmp:
        for path in paths:
            ext = os.path.splitext(path)[1].lower()
            back = os.path.join(tmp, "back.osgt")
            if os.path.exists(back):
                os.remove(back)
            read = osgconv(path, back)
            if ext == ".obj":
                check_obj(path)
            elif ext == ".pov":
                check_pov(path)
                povray(path, tmp)
            elif ext == ".ac":
                check_ac(path)
            elif ext == ".osgt":
                check_osgt(path, path)
            elif ext in (".osg", ".ive", ".osgb"):
                if read:
                    check_osgt(back, f"{path} (read back)")
                else:
                    fault(path, "osgconv does not read it")
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
