# pnoise3 of the noise package at the same 10^6 points as noise3.zq.
from noise import pnoise3

s = 0.0
for i in range(1000000, -1, -1):
    s += pnoise3(i * 0.001, i * 0.0007, i * 0.0003)
print(s)
