# Special methods reached through the type slots: operators with
# reflection and NotImplemented, comparisons, hashing, len/bool, subscripts,
# calls, iteration, str/repr, containment.

class V:
    def __init__(self, x):
        self.x = x
    def __add__(self, o):
        if isinstance(o, V):
            return V(self.x + o.x)
        if isinstance(o, int):
            return V(self.x + o)
        return NotImplemented
    def __radd__(self, o):
        return V(o * 100 + self.x)
    def __sub__(self, o):
        return V(self.x - o.x)
    def __mul__(self, k):
        return V(self.x * k)
    def __neg__(self):
        return V(-self.x)
    def __eq__(self, o):
        return isinstance(o, V) and self.x == o.x
    def __lt__(self, o):
        return self.x < o.x
    def __repr__(self):
        return "V(%d)" % self.x

print(V(1) + V(2), V(1) + 5, 3 + V(4), V(5) - V(2), V(3) * 2, -V(7))
v = V(1)
v += V(10)
print("iadd falls back", v)
v *= 3
print("imul falls back", v)
print("eq", V(1) == V(1), V(1) != V(1), V(1) == V(2), V(1) != 3)
print("lt", V(1) < V(2), V(3) < V(2))
try:
    hash(V(1))
    print("hashable")
except TypeError:
    print("unhashable: __eq__ without __hash__")
try:
    V(1) + "s"
except TypeError:
    print("TypeError for V + str")
try:
    V(1) < 3
except (TypeError, AttributeError) as e:
    print("compare with int:", type(e).__name__)

class Plain:
    pass
a, b = Plain(), Plain()
print("identity eq", a == a, a == b, a != b, hash(a) == hash(a))

class Box:
    def __init__(self, items):
        self.items = list(items)
    def __len__(self):
        return len(self.items)
    def __getitem__(self, i):
        return self.items[i]
    def __setitem__(self, i, v):
        self.items[i] = v
    def __delitem__(self, i):
        del self.items[i]
    def __contains__(self, v):
        return v in self.items
    def __call__(self, *args, **kw):
        return ("called", args, sorted(kw.items()))
    def __str__(self):
        return "Box" + str(self.items)
    def __hash__(self):
        return 42

bx = Box([1, 2, 3])
bx[0] = 10
del bx[1]
print(len(bx), bx[0], bx[-1], 3 in bx, 2 in bx, bool(bx), bool(Box([])))
print(bx(1, k=2), str(bx), hash(bx))
print("iter through __getitem__", [x for x in bx])
print("slice", bx[0:1])

class Count:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        self.i = 0
        return self
    def __next__(self):
        if self.i >= self.n:
            raise StopIteration
        self.i += 1
        return self.i
print("iter", list(Count(3)), sum(Count(4)), 3 in Count(5), 9 in Count(5))

class Truth:
    def __bool__(self):
        return False
print("bool", bool(Truth()), not Truth(), "yes" if Truth() else "no")

class NoCall:
    pass
for what, fn in [("call", lambda: NoCall()()), ("len", lambda: len(NoCall())),
                 ("iter", lambda: iter(NoCall())), ("subscr", lambda: NoCall()[0]),
                 ("neg", lambda: -NoCall()), ("add", lambda: NoCall() + 1)]:
    try:
        fn()
    except TypeError:
        print(what, "TypeError")

class BadInit:
    def __init__(self):
        return 5
try:
    BadInit()
except TypeError:
    print("__init__ returning a value: TypeError")

class WithNew:
    def __new__(cls, x):
        if x < 0:
            return "negative"
        o = super().__new__(cls)
        o.made = True
        return o
    def __init__(self, x):
        self.x = x
w = WithNew(3)
print("new", w.made, w.x, WithNew(-1))

class Getattr:
    def __init__(self):
        self.real = 1
    def __getattr__(self, name):
        return "virtual " + name
g = Getattr()
print(g.real, g.other)
