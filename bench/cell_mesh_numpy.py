# The cell mesh's explicit diffusion step in numpy, on the edge table that
# cell_mesh_bench writes: fluxes from the values before the step, then each
# face loses h times what leaves it across its three edges.
import sys
import time

import numpy as np

with open(sys.argv[1]) as f:
    nf, ne = map(int, f.readline().split())
    rows = np.array([f.readline().split() for _ in range(ne)], dtype=np.float64)
    values = np.array([float(f.readline()) for _ in range(nf)], dtype=np.float32)
fa = rows[:, 0].astype(np.int64)
fb = rows[:, 1].astype(np.int64)
length = rows[:, 2].astype(np.float32)
pa = rows[:, 3].astype(np.float32)
pb = rows[:, 4].astype(np.float32)
coef = (length / pb + length / pa) * np.float32(0.5)
h = np.float32(0.1)
steps = 2000
t0 = time.perf_counter()
for _ in range(steps):
    flux = coef * (values[fa] - values[fb])
    out = np.zeros(nf, dtype=np.float32)
    np.add.at(out, fa, flux)
    np.add.at(out, fb, -flux)
    values = values - h * out
    smallest = min(1.0, float(values.min()))
t = time.perf_counter() - t0
print("numpy diffusion on %d faces: %.0f steps/s (smallest %g)" % (nf, steps / t, smallest))
