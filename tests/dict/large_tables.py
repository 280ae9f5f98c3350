# Large dicts and sets of strings: built, probed, thinned and refilled, with
# keys made in different ways, str subclasses and objects hashing like ints.
N = 800

keys = ["k%d" % i for i in range(N)]
d = {}
for i, k in enumerate(keys):
    d[k] = i
print(len(d))
# equal texts made another way find the same entries
found = 0
for i in range(0, N, 3):
    k = "k" + str(i)
    if d[k] == i and ("k%d" % i)[:] in d:
        found += 1
print(found)
print("k%d" % N in d, "K1" in d, "" in d, "k" in d)
print(d.get("k799"), d.get("k800", "absent"))

# an unhashable key is refused and changes nothing
try:
    d[["k1"]] = 0
except TypeError:
    print("TypeError", len(d), d["k1"])

# thinning and refilling
for i in range(0, N, 2):
    del d["k%d" % i]
print(len(d), "k2" in d, "k3" in d)
for i in range(0, N, 4):
    d["k%d" % i] = -i
print(len(d), d["k4"], d["k5"], "k6" in d)
print(sum(d.values()))
try:
    d["k6"]
except KeyError as e:
    print("KeyError", e.args[0])

# interned (identifier-like) and heap keys mixed with ints and tuples
m = {}
for i in range(N):
    m[i] = i
    m[str(i)] = -i
    m[(i, "t")] = i * 2
print(len(m), m[123], m["123"], m[(123, "t")], m.get(N), m.get(str(N)))
print(sum(1 for k in m if type(k) is str))
del m, d

# a str subclass key equals the str key and hashes like it
class S(str):
    pass

sd = {}
for i in range(N // 4):
    sd[S("s%d" % i)] = i
print(sd["s77"], S("s77") in sd, "s199" in sd, "s200" in sd)
plain = {("p%d" % i): i for i in range(N)}
print(plain[S("p42")], S("p799") in plain, S("p800") in plain)

# objects with their own hash and equality
class K:
    def __init__(self, v):
        self.v = v
    def __hash__(self):
        return self.v % 250
    def __eq__(self, other):
        return isinstance(other, K) and other.v == self.v

del sd, plain
kd = {K(i): i for i in range(600)}
print(len(kd), kd[K(599)], K(600) in kd, sum(kd[K(i)] for i in range(0, 600, 50)))

# sets of str, bytes and ints
s = set(keys)
s.update(k.encode() for k in keys[:400])
s.update(range(300))
print(len(s), "k5" in s, b"k5" in s, b"k400" in s, 299 in s, 300 in s)
t = set("k%d" % i for i in range(N // 2, N + N // 2))
print(len(s & t), len(t - s), len(s ^ t) == len(s | t) - len(s & t))
for k in keys[::2]:
    s.discard(k)
print(len(s), "k0" in s, "k1" in s)
fs = frozenset(keys)
print(len(fs), "k799" in fs, hash(fs) == hash(frozenset(reversed(keys))))

# hash() of strings is the same for equal texts however made
print(hash("k77") == hash("k" + "77"), hash(S("abc")) == hash("abc"))

# a sliding window: keys keep arriving and leaving, the size stays put
w = {}
ws = set()
for i in range(300):
    w["w%d" % i] = i
    ws.add(i)
for i in range(300, 6000):
    w["w%d" % i] = i
    del w["w%d" % (i - 300)]
    ws.add(i)
    ws.remove(i - 300)
print(len(w), len(ws), "w5699" in w, "w5700" in w, 5699 in ws, 5700 in ws)
print(sum(w.values()) == sum(range(5700, 6000)), sorted(ws)[:3])
