# Scaling: a dict and a set of 10**5 distinct str keys, built then probed.
N = 100000
keys = ["key%d" % i for i in range(N)]
d = {}
for k in keys:
    d[k] = 1
s = set(keys)
hits = 0
for k in keys:
    if k in d and k in s:
        hits += 1
print(len(d), len(s), hits)
