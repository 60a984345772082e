# Writes the zq script of the 1000-cube frame bench: 1000 cubes in a 40 x 25
# grid, each with its own transform and colour uniform, drawn by one
# uniform-colour program in a 400 x 400 window (nested items of at most 2 cubes, as statement lines stay short).
# It then waits for FRAMES frames (argument 1; 0 for the set-up alone):
# each sizeof waits one turn of the GL loop, which draws the window once, as
# its list is redrawn continuously.
import sys
frames = int(sys.argv[1])
out = [
    'w = window("bench")',
    'resize(w, int2(400, 400))',
    'p = linkshader(setshader(setshader(glslprogram(), "cubes.vert", VERTEX), "cubes.frag", FRAGMENT))',
    'c = vbocube()',
    'newdispmode(T)',
    'l = nil',
]
for i in range(0, 1000, 2):
    parts = []
    for k in range(i, min(i + 2, 1000)):
        x, y = k % 40, k // 40
        parts.append('[["Color", real4(%g, %g, 0.5, 1)]], translate(%g, %g, -60), c'
                     % (x / 40.0, y / 25.0, (x - 19.5) * 1.25, (y - 12) * 1.25))
    out.append('l = cons([p, %s], l)' % ', '.join(parts))
out.append('setobj(w, l)')
out.append('loop = "sizeof(w); %1 > 0 ? loop(%1 - 1) : 0"')
out.append('loop(%d)' % frames)
out.append('exit()')
print('\n'.join(out))
