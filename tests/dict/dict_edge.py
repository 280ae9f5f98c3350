# dicts against hostile keys: __eq__ that changes the dict, __hash__ that
# raises, self-containing and deeply nested values, subclasses.

class Grower:
    # equal to nothing; on the first comparison it fills the dict it sits in
    def __init__(self, target):
        self.target = target
        self.done = False
    def __hash__(self):
        return 7
    def __eq__(self, other):
        if not self.done:
            self.done = True
            for i in range(50):
                self.target[1000 + i] = i
        return self is other

d = {}
a = Grower(d)
b = Grower(d)
b.done = True
d[b] = "b"
d[a] = "a"          # a is compared with b: b does not grow, a is stored
print(len(d), d[a], d[b])
c = Grower(d)
d[c] = "c"          # c compares against a and b; its first call adds 50 keys
print(len(d), d[c], sum(d[1000 + i] for i in range(50)))

class Clearer:
    def __init__(self, target):
        self.target = target
    def __hash__(self):
        return 3
    def __eq__(self, other):
        self.target.clear()
        return False

e = {}
k1 = Clearer(e)
e[k1] = 1
k2 = Clearer(e)
print(e.get(k2, "absent"), len(e))
e[k2] = 2
print(len(e), e[k2])

class BadHash:
    def __hash__(self):
        raise ValueError("no hash")

f = {i: i for i in range(20)}
try:
    f[BadHash()] = 1
except ValueError as ex:
    print("ValueError", ex)
print(len(f), all(f[i] == i for i in range(20)))
try:
    {BadHash(): 1}
except ValueError:
    print("ValueError in display")

# values that contain the dict itself
s = {}
s["me"] = s
print(s["me"] is s, len(s))
try:
    print(s == s.copy())
except RuntimeError:
    print("RuntimeError")

# deep nesting compares and hashes with a clean error or an answer
deep1 = {}
deep2 = {}
x1, x2 = deep1, deep2
for i in range(1500):
    x1[0] = {}
    x2[0] = {}
    x1 = x1[0]
    x2 = x2[0]
try:
    print(deep1 == deep2)
except RuntimeError:
    print("RuntimeError")
t = ()
for i in range(3000):
    t = (t,)
try:
    hash(t)  # an answer or a clean RuntimeError, never a crash
except RuntimeError:
    pass
print("no crash")

# a dict subclass keeps working through the native part
class Counter(dict):
    def bump(self, k):
        self[k] = self.get(k, 0) + 1

cn = Counter()
for ch in "abracadabra":
    cn.bump(ch)
print(sorted(cn.items()), isinstance(cn, dict), len(cn))
print(sorted(Counter.fromkeys("ab", 1).items()), type(Counter.fromkeys("x")).__name__)
cn2 = Counter(a=1)
cn2.update({"b": 2})
print(sorted(cn2.items()))

# deleting while iterating a copy; mutating during iteration is bounded
g = {i: i for i in range(10)}
for k in list(g):
    if k % 2:
        del g[k]
print(sorted(g))

# popitem empties a dict completely
h = {i: str(i) for i in range(30)}
seen = set()
while h:
    k, v = h.popitem()
    seen.add(k)
print(len(seen), h)
