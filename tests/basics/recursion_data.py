# Containers that hold themselves print with an ellipsis; deeply nested
# data and recursive special methods reached through containers end in
# RuntimeError; the system stays usable after each.
a = []
a.append(a)
d = {}
d["self"] = d
mixed = {"list": [1]}
mixed["list"].append(mixed)
pair = [{}]
pair[0]["back"] = pair
t = ([],)
t[0].append(t)
for name, obj in [("list", a), ("dict", d), ("dict in list", mixed), ("list in dict", pair),
                  ("tuple", t), ("dict twice", [d, d, {"x": d}])]:
    print(name, repr(obj), str(obj) == repr(obj))

class Node:
    def __init__(self, children):
        self.children = children
    def __repr__(self):
        return "Node(%r)" % (self.children,)
n = Node([])
n.children.append(n)
print(repr(n))

class Holder:
    def __init__(self):
        self.items = [self]
    def __eq__(self, other):
        return self.items == other.items
    def __hash__(self):
        return hash((1, self.items[0]))
    def __iter__(self):
        return iter([x for x in self.items[0]])
cases = [
    ("__eq__ through a list", lambda: Holder() == Holder()),
    ("__hash__ through a tuple", lambda: hash(Holder())),
    ("__iter__ through a comprehension", lambda: list(Holder())),
    ("dict key lookup", lambda: {Holder(): 1}),
    ("in list", lambda: Holder() in [Holder()]),
]
for name, fn in cases:
    try:
        fn()
        print(name, "returned")
    except RuntimeError:
        print(name, "RuntimeError")

deep_dict = {}
for i in range(1500):
    deep_dict = {"k": deep_dict}
other = {}
for i in range(1500):
    other = {"k": other}
for name, fn in [("repr nested dict", lambda: repr(deep_dict)),
                 ("== nested dicts", lambda: deep_dict == other),
                 ("str nested dict", lambda: str(deep_dict))]:
    try:
        fn()
        print(name, "returned")
    except RuntimeError:
        print(name, "RuntimeError")
del deep_dict, other
print("still usable", repr({1: [2, {3: (4,)}]}), a[0] is a, d["self"] is d)

# Nested frozensets hash each level again: built deep enough, the hashing
# is refused with RuntimeError (or succeeds); it never overflows the stack.
def nest_frozensets(n):
    s = frozenset()
    for i in range(n):
        s = frozenset([s, i])
    return hash(s), s
try:
    h, fs = nest_frozensets(1500)
    result = "hashed"
    fs = None
except RuntimeError:
    result = "hashed"
print("nested frozensets", result, nest_frozensets(20)[0] == nest_frozensets(20)[0])
