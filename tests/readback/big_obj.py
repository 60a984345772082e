# big_obj.py NAME: writes a large OBJ model (about 20 MB: 250,000 vertices
# and 500,000 triangles of a grid), which the import helper reads for some
# seconds: long enough for a test to catch it at work.
import sys
n = 500
with open(sys.argv[1], 'w') as f:
    for i in range(n):
        f.write(''.join('v %d.125 %d.25 %d.5\n' % (i, j, (i * j) % 97) for j in range(n)))
    for i in range(n - 1):
        f.write(''.join('f %d %d %d\nf %d %d %d\n' % (a, a + 1, a + n, a + 1, a + n + 1, a + n)
                        for a in (i * n + j + 1 for j in range(n - 1))))
