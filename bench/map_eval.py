from math import sin, exp, sqrt, cos
s = 0.0
for i in range(1000000, 0, -1):
    t = i * 0.000001
    s += sin(t * 3.0) * exp(0.0 - t) + sqrt(t + 1.0) * cos(t) - t * t / 7.0
print(s)
