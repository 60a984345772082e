from math import sin, sqrt, exp
def acc(n, s):
    while n > 0:
        s, n = s + sin(n * 0.001) * sqrt(n) + exp(-0.000001 * n), n - 1
    return s
print(acc(300000, 0.0))
