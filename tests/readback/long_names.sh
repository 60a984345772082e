#!/usr/bin/env bash
# long_names.sh ZQ DATDIR: names at and beyond the longest path the system
# opens, and the folder a failed picture made.
# - Every writer (a picture, a ray-traced picture, a sound, a placed sound,
#   scene export as .osgt and as .obj with its material file) is given
#   relative names whose path, with the search directory before them, is
#   4095 bytes (written, and read back by that path), 4096 bytes, or the
#   name alone 4200 bytes long (19 folders of 210 bytes and a 191-byte name):
#   the last two give the writer's own error and leave nothing at all (no
#   file, no temporary, no "tga" folder), and no error comes after a file
#   is in place.
# - A name whose last component is 256 bytes gives every writer its own
#   error before it renders, and writes nothing.
# - A picture whose name has a 256-byte last component fails (401) and
#   leaves no "tga" folder it made; a "tga" folder that was there stays.
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQAUD ZQOSG
exec python3 - "$zq" <<'PY'
import os, re, subprocess, sys

zq = sys.argv[1]
root = os.getcwd()
failed = []

PRELUDE = '''dbnd2(int2(4, 3))
b = translate(0, 0, -3) * prim(sbal)
R = [rendersize, int2(4, 3)]
sp = [[1, 0.0], [2, 1.5707963267948966]]
g = setVertexArray(geometry(), [real3(0, 0, 0), real3(1, 0, 0), real3(0, 1, 0)]) + drawarrays(GLTRIANGLES, 0, 3)
e = geode() + g
'''
# writer: (letter its names begin with, the extension its file gets beyond
# the name given, the extension given in the name, the statement, its
# error for a name too long, the statement that reads the file back)
WRITERS = {
    'pic': ('p', '.tif', '', 'writeimage("{n}", Map(real4(0.5, 0.25, 0.75, 1)))', 401, 'openimage("{n}.tif")'),
    'rtpic': ('r', '.tif', '', 'raytrace(b, [[trcmsk, Tapedump], R, [renderfilename, "{n}"]])', 401,
              'openimage("{n}.tif")'),
    'snd': ('s', '', '.wav', 'raudio("{n}", 2, [[[transf(0.01, 0)], fsin(440) * 0.5]])', 164, 'opensound("{n}")'),
    # (its result is the file read back: opensound takes no placed sound)
    'psnd': ('q', '', '.wav', 'posraudio("{n}", 2, sp, [[[transf(0.01, 0)], real3(1, 0, 0), Map(0.5)]])', 164,
             None),
    'osgt': ('o', '', '.osgt', 'writenode(e, "{n}")', 422, None),
    'obj': ('j', '', '.obj', 'writenode(e, "{n}")', 422, None),
}
DEEP = '/'.join(['d' * 210] * 19)  # 4009 bytes


def run(folder, lines):
    """Types the lines at zq's console in folder, every search list the
    folder's "out"; {case: error code} for the lines followed by a print of
    "case NAME"."""
    env = dict(os.environ)
    for key in ('ZQIMG', 'ZQAUD', 'ZQOSG'):
        env[key] = os.path.join(folder, 'out')
    p = subprocess.run([zq], input=PRELUDE + ''.join(l + '\n' for l in lines), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, cwd=folder, env=env, text=True, timeout=300)
    errors, code = {}, None
    for line in p.stdout.split('\n'):
        m = re.search(r'error +(\d+):', line)
        if m and code is None:
            code = int(m.group(1))
        m = re.search(r'case (\w+)$', line)
        if m:
            errors[m.group(1)] = code
            code = None
    return errors


def tree(top):
    """Every path below top, folders and files, relative to it."""
    found = set()
    for d, dirs, files in os.walk(top):
        for n in dirs + files:
            found.add(os.path.relpath(os.path.join(d, n), top))
    return found


def name_for(letter, given_ext, file_ext, path_length, out):
    """A relative name under DEEP whose file's path, out/NAME plus the
    extension the writer adds, is path_length bytes."""
    last = path_length - len(out) - 1 - len(DEEP) - 1 - len(file_ext)
    assert last - len(given_ext) >= 8, "the temporary directory is too deep for this test"
    return DEEP + '/' + letter * (last - len(given_ext)) + given_ext


# ---- names too long, and names that fit -------------------------------------------
CASES = {
    # case: (the file's path length, or None for the 4200-byte name itself)
    'fits': 4095,
    'limit': 4096,
    'long': None,
}
for case, length in CASES.items():
    folder = os.path.join(root, case)
    out = os.path.join(folder, 'out')
    os.makedirs(os.path.join(out, DEEP))  # mkdir -p of the 19 folders
    before = tree(folder)
    lines, paths = [], {}
    for w, (letter, file_ext, given_ext, stmt, _, reader) in WRITERS.items():
        if length is None:
            n = DEEP + '/' + letter * (191 - len(given_ext)) + given_ext
            assert len(n) == 4200
        else:
            n = name_for(letter, given_ext, file_ext, length, out)
        paths[w] = os.path.join(out, n + file_ext)
        if length is not None:
            assert len(paths[w]) == length, (w, len(paths[w]))
        lines.append('v%s = %s\nprint("case %s")' % (w, stmt.format(n=n), w))
        if reader and length == 4095:
            lines.append('x%s = %s\nprint("case read%s")' % (w, reader.format(n=n), w))
    errors = run(folder, lines)
    if length is not None and length < 4096:
        for w, (_, _, _, _, _, reader) in WRITERS.items():
            if errors.get(w) is not None:
                failed.append('%s %s: error %s' % (case, w, errors.get(w)))
            if reader and errors.get('read' + w) is not None:
                failed.append('%s %s: read back: error %s' % (case, w, errors.get('read' + w)))
            # The path the readers take opens the file.
            try:
                fd = os.open(paths[w], os.O_RDONLY)
                if not os.read(fd, 4):
                    failed.append('%s %s: empty file' % (case, w))
                os.close(fd)
            except OSError as err:
                failed.append('%s %s: %s' % (case, w, err))
        # Nothing hidden is left, nor anything in the "tga" folder.
        left = [p for p in tree(folder) - before if os.path.basename(p).startswith('.') or p.startswith('out/tga/')]
        if left:
            failed.append('%s: temporaries left: %s' % (case, [p[-60:] for p in left]))
    else:
        for w, (_, _, _, _, code, _) in WRITERS.items():
            if errors.get(w, 'none') != code:
                failed.append('%s %s: error %s, expected %d' % (case, w, errors.get(w, 'none'), code))
        made = tree(folder) - before
        if made:
            failed.append('%s: written: %s' % (case, sorted(p[-60:] for p in made)))

# ---- the "tga" folder of a failed picture -----------------------------------------
# (writer, whether "tga" is there before): after a 401, "tga" is there
# exactly when it was before, and as it was (empty).
N256 = 'n' * 256
PICTURES = {
    'pic': 'writeimage("%s", Map(real4(0.5, 0.25, 0.75, 1)))' % N256,
    'rtpic': 'raytrace(b, [[trcmsk, Tapedump], R, [renderfilename, "%s"]])' % N256,
}
for w, stmt in PICTURES.items():
    for had_tga in (False, True):
        folder = os.path.join(root, 'tga_%s_%d' % (w, had_tga))
        os.makedirs(os.path.join(folder, 'out', 'tga') if had_tga else os.path.join(folder, 'out'))
        before = tree(folder)
        errors = run(folder, ['v = %s\nprint("case v")' % stmt])
        if errors.get('v') != 401:
            failed.append('%s, tga there before %s: error %s, expected 401' % (w, had_tga, errors.get('v')))
        after = tree(folder)
        if after != before:
            failed.append('%s, tga there before %s: %s before, %s after' % (w, had_tga, sorted(before),
                                                                              sorted(after)))

# ---- a last part longer than a file name may be ----------------------------------
# Every writer refuses it with its own error before it renders (a sound
# would otherwise be rendered, then fail with 222 when its file is named),
# and leaves the folder as it was.
folder = os.path.join(root, 'part256')
os.makedirs(os.path.join(folder, 'out'))
before = tree(folder)
lines = []
for w, (letter, _, given_ext, stmt, _, _) in WRITERS.items():
    lines.append('v%s = %s\nprint("case %s")' % (w, stmt.format(n=letter * (256 - len(given_ext)) + given_ext), w))
errors = run(folder, lines)
for w, (_, _, _, _, code, _) in WRITERS.items():
    if errors.get(w, 'none') != code:
        failed.append('256-byte part %s: error %s, expected %d' % (w, errors.get(w, 'none'), code))
if tree(folder) != before:
    failed.append('256-byte part: written: %s' % sorted(tree(folder) - before))

for f in failed:
    print(f)
sys.exit(1 if failed else 0)
PY
