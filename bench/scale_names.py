# Scaling: 10**5 distinct attribute names made at run time, stored and read.
class Box:
    pass

b = Box()
N = 100000
for i in range(N):
    setattr(b, "f%d" % i, i)
t = 0
for i in range(N):
    t += getattr(b, "f%d" % i)
print(t, hasattr(b, "f%d" % N))
