# Built (non-interned) string keys looked up again and again: counting by
# get-then-store, across deletions, clears, growth, other dicts holding
# the same texts, OrderedDicts, str subclasses and keys of other types
# equal or similar to them.  Old strings die as the loops go on, so new
# ones may take their place in memory.
from collections import OrderedDict

words = ["alpha", "beta", "gamma", "delta", "eps"]
counts = {}
seen = {}
for i in range(3000):
    w = words[i % 5] + str(i % 41)
    counts[w] = counts.get(w, 0) + 1
    r = seen.get(w)
    if r is None:
        r = seen[w] = [w]
    r.append(i)
print("counted", len(counts), sum(counts.values()), sorted(counts.items())[:3], len(seen))

# deleted between the lookup and the store, then looked up again
d = {}
for i in range(200):
    w = "k" + str(i % 7)
    v = d.get(w, 0)
    if i % 5 == 0 and w in d:
        del d[w]
    d[w] = v + 1
    if i % 11 == 0:
        d.pop(w)
        print("popped", w, d.get(w), w in d, end="; ")
print()
print("after deletes", sorted(d.items()))

# the dict grows (and its table moves) between a lookup and a store
d = {"a" + "1": 0}
w = "a" + "1"
x = d.get(w)
for i in range(100):
    d["fill" + str(i)] = i
d[w] = "stored"
print("grown", len(d), d["a1"], d.get(w), list(d).count("a1"))

# cleared and refilled between the lookup and the store
w = "q" + "x"
d = {w: 1}
x = d.get(w)
d.clear()
d.update({"qx": 2, "other": 3})
print("refilled", d.get(w), d[w])
d[w] = 9
print("refilled store", sorted(d.items()))

# the same text in two dicts, looked up alternately
a, b = {}, {}
for i in range(60):
    w = "s" + str(i % 4)
    a[w] = a.get(w, 0) + 1
    b[w] = b.get(w, 0) + a[w]
print("two dicts", sorted(a.items()), sorted(b.items()))

# OrderedDict: entries shift when one is removed
od = OrderedDict()
for i in range(40):
    w = "o" + str(i % 6)
    od[w] = od.get(w, 0) + 1
    if i % 9 == 0:
        od.pop(next(iter(od)))
print("ordered", list(od.items()))


# str subclass keys with their own equality, next to built strings
class Loose(str):
    def __eq__(self, other):
        return isinstance(other, str) and self.lower() == other.lower()

    def __hash__(self):
        return hash(self.lower())


d = {}
for t in ["ab", "AB", "Ab", "cd"]:
    k = Loose(t)
    d[k] = d.get(k, 0) + 1
w = "a" + "b"
print("subclass", len(d), d.get(w), d.get("c" + "d"), d.get(Loose("CD")))

# keys of other types: 1, 1.0, True and "1" are different or equal as
# Python says
d = {}
for k in [1, "1", 1.0, True, "1" + "", str(1), 2, "2"]:
    d[k] = d.get(k, 0) + 1
print("mixed", sorted((repr(k), v) for k, v in d.items()))

# the same built string looked up in dicts of other layouts: the same keys
# inserted in another order, other keys, fewer keys, a dict without it
texts = ["n" + str(i) for i in range(12)]
fwd = {t: i for i, t in enumerate(texts)}
rev = {t: -i for i, t in reversed(list(enumerate(texts)))}
other = {"m" + str(i): i for i in range(12)}
few = {texts[3]: "three"}
seen = []
for i in range(48):
    w = "n" + str(i % 12)
    seen.append((fwd.get(w), rev.get(w), other.get(w), few.get(w), w in few))
    rev[w] = rev[w] - 1
print("layouts", seen[:4], seen[15], sorted(rev.items())[:3])
