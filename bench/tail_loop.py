# Python has no tail calls: the same work as a loop.
def loop(n, acc):
    while n > 0:
        n, acc = n - 1, acc + 1
    return acc
print(loop(1000000, 0))
