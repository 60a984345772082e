import numpy as np
t = np.arange(1000000, 0, -1) * 0.000001
print(float(np.sum(np.sin(t * 3.0) * np.exp(0.0 - t) + np.sqrt(t + 1.0) * np.cos(t) - t * t / 7.0)))
