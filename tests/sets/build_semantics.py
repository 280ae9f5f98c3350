# Sets built from iterables and grown by additions keep Python's meaning
# whatever the keys: equal keys of different types count once, user
# __hash__/__eq__ run as they should (even when they touch other sets),
# an unhashable item stops the build with TypeError, and subclasses of set
# and frozenset build like their bases.
def show(label, s):
    print(label, len(s), sorted(s, key=repr))


show("int/float/bool", set([1, 1.0, True, 2, 2.0, 0, False, 0.0, 3]))
show("int then float", set(x for x in (5, 6, 7, 5.0, 6.0, 8.0, 9)))
show("str kinds", set(["ab", "a" + "b", "".join(["a", "b"]), "ba", "b" + "a"]))
show("tuples", set([(1, 2), (1, 2.0), (2, 1), (1.0, 2)]))
show("growth", set(i % 13 for i in range(100)))
show("negatives", set(range(-20, 20, 3)))


class Key:
    calls = 0

    def __init__(self, v):
        self.v = v

    def __hash__(self):
        Key.calls += 1
        return self.v % 4

    def __eq__(self, other):
        return isinstance(other, Key) and self.v == other.v

    def __repr__(self):
        return "K%d" % self.v


ks = set(Key(i % 7) for i in range(30))
print("user keys", len(ks), sorted(k.v for k in ks), Key(3) in ks, Key(9) in ks, Key.calls > 0)

# ints first, then user keys equal to some of them
class IntLike:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return hash(self.v)

    def __eq__(self, other):
        return other == self.v

s = set(range(8))
s.add(IntLike(3))
s.add(IntLike(30))
print("int-like", len(s), 3 in s, 30 in s)

# __eq__ that grows another set while a set is built
other = set()
class Noisy:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return 1

    def __eq__(self, o):
        other.add(len(other))
        return isinstance(o, Noisy) and o.v == self.v

ns = set([Noisy(1), Noisy(2), Noisy(1), Noisy(3)])
print("noisy", len(ns), len(other) > 0)

# unhashable item midway: TypeError, and the items before it are not lost
# from anything that survives
def items():
    yield 1
    yield 2
    yield [3]
    yield 4

for make in (set, frozenset):
    try:
        make(items())
    except TypeError:
        print(make.__name__, "unhashable: TypeError")
s = {1, 2}
try:
    s.update(items())
except TypeError:
    print("update stopped", sorted(s))
try:
    {1, 2, [3]}
except TypeError:
    print("display: TypeError")


class S(set):
    def size(self):
        return len(self)


class F(frozenset):
    pass


a = S(x * 2 for x in range(10))
b = F(range(5))
a.add(100)
print("subclass", type(a).__name__, a.size(), sorted(a), type(b).__name__, sorted(b), 4 in b)
print("subclass ops", sorted(a & set(range(7))), sorted(b | {9}), type(a | b).__name__)

# changed while a copy of it is walked
s = set(range(5))
for x in list(s):
    s.discard(x)
    s.add(x + 10)
print("rebuilt", sorted(s), len(s))
