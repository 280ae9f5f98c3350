# Scaling: a dict and a set used as a sliding window of 10**3 recent keys
# while 10**5 keys pass through (every key is added once and removed once).
W = 1000
N = 100000
d = {}
s = set()
for i in range(N):
    k = "id%d" % i
    d[k] = i
    s.add(i)
    if i >= W:
        del d["id%d" % (i - W)]
        s.remove(i - W)
print(len(d), len(s), sum(d.values()), min(s), max(s))
