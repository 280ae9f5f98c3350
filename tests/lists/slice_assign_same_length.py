# Slice assignment where the new items are as many as the replaced ones
# (copied over in place) beside the general cases: from the list itself
# with overlapping ranges in both directions, from tuples, with negative
# and out-of-range bounds, and with other lengths; a list subclass gets
# the same.
def run(label, f):
    a = list(range(10))
    try:
        f(a)
        print(label, a)
    except Exception as e:
        print(label, type(e).__name__)



cases = [
    ("front", lambda a: exec("a[0:3] = [7, 8, 9]", {"a": a})),
    ("self shift left", lambda a: exec("a[0:8] = a[2:]", {"a": a})),
    ("self view left", lambda a: exec("a[0:8] = a[2:10]", {"a": a})),
    ("self shift right", lambda a: exec("a[2:10] = a[0:8]", {"a": a})),
    ("self whole", lambda a: exec("a[:] = a", {"a": a})),
    ("reversed", lambda a: exec("a[:5] = a[4::-1]", {"a": a})),
    ("tuple", lambda a: exec("a[3:6] = (30, 40, 50)", {"a": a})),
    ("negative", lambda a: exec("a[-3:-1] = ['x', 'y']", {"a": a})),
    ("past end", lambda a: exec("a[8:20] = ['p', 'q']", {"a": a})),
    ("empty at end", lambda a: exec("a[20:30] = []", {"a": a})),
    ("shorter", lambda a: exec("a[2:6] = [0]", {"a": a})),
    ("longer", lambda a: exec("a[2:3] = [1, 1, 1, 1]", {"a": a})),
    ("delete", lambda a: exec("del a[1:9]", {"a": a})),
    ("not iterable", lambda a: exec("a[0:3] = 5", {"a": a})),
    ("big index", lambda a: exec("a[0:2**40] = a[:]", {"a": a})),
]
for label, f in cases:
    run(label, f)

# the fannkuch step: flipping prefixes in place, many times
perm = list(range(8))
flips = 0
for k in [3, 7, 1, 5, 2, 6, 4, 7, 0]:
    perm[:k + 1] = perm[k::-1]
    perm[1:] = perm[:0:-1] if k % 2 else perm[1:]
    flips += perm[0]
print("flips", perm, flips)


class L(list):
    pass


s = L(range(6))
s[1:4] = s[2:5]
s[0:2] = (9, 9)
print("subclass target", type(s).__name__, s)
