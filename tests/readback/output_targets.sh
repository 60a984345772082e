#!/usr/bin/env bash
# output_targets.sh ZQ DATDIR: every writer (a picture, a sound, a ray-traced
# picture, the raw planes, the depth file, scene export as .osgt and .obj and
# the .obj's material file) against every kind of name that is not a regular
# file: a FIFO, a character device, a socket, a directory, a link to a FIFO
# and a loop of links. Each is refused (446 with its name; a directory where
# a scene goes, 422 as the scene writers give for one), nothing waits for a
# FIFO's reader, and the node is left as it was. A link to a regular file
# stays a link and the file it names gets the new content; a dangling link
# gets the file it names created. No temporary is left anywhere. A wait for
# a FIFO's other end is told by the state of zq's threads.
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQAUD ZQOSG
exec python3 - "$zq" <<'PY'
import os, re, socket, stat, subprocess, sys

zq = sys.argv[1]
root = os.getcwd()
KINDS = ['fifo', 'chardev', 'socket', 'dir', 'linkfifo', 'loop', 'link', 'dangling']
LINKS = ('link', 'dangling')
# writer: (file written for the name K, the statement that writes it)
WRITERS = {
    'pic': ('img/{k}.tif', 'writeimage("{k}", Map(real4(0.5, 0.25, 0.75, 1)))'),
    'snd': ('aud/{k}.wav', 'raudio("{k}.wav", 2, [[[transf(0.01, 0)], fsin(440) * 0.5]])'),
    'rtpic': ('img/r{k}.tif', 'raytrace(b, [[trcmsk, Tapedump], R, [renderfilename, "r{k}"]])'),
    'osgt': ('{k}.osgt', 'writenode(e, "{k}.osgt")'),
    'obj': ('{k}.obj', 'writenode(e, "{k}.obj")'),
    'mtl': ('m{k}.mtl', 'writenode(e, "m{k}.obj")'),
    # The raw files have one name each: each kind gets a folder of its own.
    'plane': ('qjpict.red', 'raytrace(b, [[trcmsk, 1], R])'),
    'depth': ('qjpict.dep', 'raytrace(b, [[trcmsk, Depthfile], R])'),
}
RAW = ('plane', 'depth')
PRELUDE = '''dbnd2(int2(4, 3))
b = translate(0, 0, -3) * prim(sbal)
R = [rendersize, int2(4, 3)]
g = setVertexArray(geometry(), [real3(0, 0, 0), real3(1, 0, 0), real3(0, 1, 0)]) + drawarrays(GLTRIANGLES, 0, 3)
e = geode() + g
'''

def make(kind, path, folder):
    """The node of a kind at path; links name files in folder/elsewhere, by relative paths."""
    base = os.path.basename(path)
    target = os.path.join(folder, 'elsewhere', '%s.%s' % (kind, base))
    text = os.path.relpath(target, os.path.dirname(path))
    if kind == 'fifo':
        os.mkfifo(path)
    elif kind == 'chardev':
        os.mknod(path, stat.S_IFCHR | 0o644, os.makedev(1, 3))
    elif kind == 'socket':
        socket.socket(socket.AF_UNIX).bind(path)
    elif kind == 'dir':
        os.mkdir(path)
    elif kind == 'linkfifo':
        os.mkfifo(target)
        os.symlink(text, path)
    elif kind == 'loop':
        os.symlink(base + '.2', path)
        os.symlink(base, path + '.2')
    elif kind == 'link':
        with open(target, 'w') as f:
            f.write('old\n')
        os.symlink(text, path)
    elif kind == 'dangling':
        os.symlink(text, path)

def state(path):
    """What is at path: type and device numbers, a link's text, a folder's names."""
    st = os.lstat(path)
    s = [stat.S_IFMT(st.st_mode), st.st_rdev]
    if stat.S_ISLNK(st.st_mode):
        s.append(os.readlink(path))
    if stat.S_ISDIR(st.st_mode):
        s.append(sorted(os.listdir(path)))
    return s

def waits_on_fifo(pid):
    """Whether a thread of process pid waits in the open of a FIFO for the other end."""
    try:
        tasks = os.listdir('/proc/%d/task' % pid)
    except OSError:
        return False
    for t in tasks:
        try:
            with open('/proc/%d/task/%s/wchan' % (pid, t)) as f:
                if f.read().strip() == 'wait_for_partner':
                    return True
        except OSError:
            pass
    return False

def run(folder, lines):
    """Types the lines at zq's console in folder; {variable: error code}."""
    p = subprocess.Popen([zq], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         cwd=folder, text=True)
    text = PRELUDE + ''.join(l + '\n' for l in lines)
    # Until zq ends; a zq that waits for a FIFO's other end is caught by
    # that state (backstop: 5 minutes).
    for _ in range(3000):
        try:
            stdout, _ = p.communicate(text, timeout=0.1)
            break
        except subprocess.TimeoutExpired:
            text = None
            if waits_on_fifo(p.pid):
                p.kill()
                p.communicate()
                print('zq waits for the other end of a FIFO in', folder)
                sys.exit(1)
    else:
        p.kill()
        p.communicate()
        print('zq still running after 5 minutes in', folder)
        sys.exit(1)
    # Each statement is followed by a print of its variable's name: an
    # error before that line is the statement's.
    errors, code = {}, None
    for line in stdout.split('\n'):
        m = re.search(r'error +(\d+):', line)
        if m:
            code = int(m.group(1))
        m = re.search(r'case (\w+)$', line)
        if m:
            if code is not None:
                errors[m.group(1)] = code
            code = None
    return errors, p.stdout

os.environ['ZQIMG'] = os.path.join(root, 'img')
os.environ['ZQAUD'] = os.path.join(root, 'aud')
for d in ('img', 'aud', 'elsewhere'):
    os.mkdir(d)
before, lines, cases = {}, [], []
for w, (path_t, stmt_t) in WRITERS.items():
    for k in KINDS:
        folder = root
        if w in RAW:
            folder = os.path.join(root, 'raw_' + k)
            os.makedirs(os.path.join(folder, 'elsewhere'), exist_ok=True)
        path = os.path.join(folder, path_t.format(k=k))
        make(k, path, folder)
        before[w, k] = state(path)
        cases.append((w, k, folder, path))
errors, outputs = {}, []
for folder in [root] + [os.path.join(root, 'raw_' + k) for k in KINDS]:
    stmts = ['v%s%s = %s\nprint("case v%s%s")' % (w, k, WRITERS[w][1].format(k=k), w, k)
             for (w, k, f, _) in cases if f == folder]
    e, out = run(folder, stmts)
    errors.update(e)
    outputs.append(out)

fail = []
for w, k, folder, path in cases:
    var = 'v%s%s' % (w, k)
    got = errors.get(var)
    after = state(path)
    if k in LINKS:
        named = os.path.realpath(path)
        if got is not None:
            fail.append('%s %s: error %s' % (w, k, got))
        if after != before[w, k]:
            fail.append('%s %s: the link became %s' % (w, k, after))
        elif not os.path.isfile(named) or open(named, 'rb').read() == b'old\n':
            fail.append('%s %s: %s, which the link names, is not written' % (w, k, named))
        continue
    want = 422 if k == 'dir' and w in ('osgt', 'obj', 'mtl') else 446
    if got != want:
        fail.append('%s %s: error %s, expected %s' % (w, k, got, want))
    if after != before[w, k]:
        fail.append('%s %s: now %s, was %s' % (w, k, after, before[w, k]))
    if w == 'mtl' and os.path.lexists('m%s.obj' % k):
        fail.append('mtl %s: m%s.obj written beside a refused material file' % (k, k))
    if w == 'plane' and os.path.lexists(os.path.join(folder, 'qjpict.grn')):
        fail.append('plane %s: a raw plane written by a refused render' % k)
# Nothing hidden anywhere (the temporaries are), no Targa left.
for d, dirs, files in os.walk(root):
    for n in dirs + files:
        if n.startswith('.'):
            fail.append('left behind: ' + os.path.join(d, n))
if os.path.isdir('img/tga') and os.listdir('img/tga'):
    fail.append('Targa files left: %s' % os.listdir('img/tga'))
if fail:
    print('\n'.join(fail))
    print('--- zq output:')
    print('\n'.join(l for o in outputs for l in o.split('\n') if 'error' in l)[:6000])
    sys.exit(1)
PY
