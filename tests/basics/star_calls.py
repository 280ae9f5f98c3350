# * and ** argument expansion: any iterable, any mapping, mixed with plain
# arguments, and arguments that change while the call is being built.

def show(*args, **kw):
    return (args, sorted(kw.items()))

def gen(n):
    for i in range(n):
        yield i

class Mapping:
    def keys(self):
        return ["x", "y"]
    def __getitem__(self, k):
        return k.upper()

cases = [
    ("*list", lambda: show(*[1, 2, 3])),
    ("*tuple and plain", lambda: show(0, *(1, 2), 3)),
    ("*generator", lambda: show(*gen(5))),
    ("*range *str", lambda: show(*range(2), *"ab")),
    ("**dict", lambda: show(**{"k": 1})),
    ("** and keywords", lambda: show(a=1, **{"b": 2}, c=3)),
    ("**mapping", lambda: show(**Mapping())),
    ("* and **", lambda: show(*gen(2), **{"k": "v"})),
    ("*empty", lambda: show(*[], **{})),
    ("non-str key", lambda: show(**{1: 2})),
    ("*non-iterable", lambda: show(*5)),
    ("duplicate keyword", lambda: (lambda a: a)(1, **{"a": 2})),
]
for text, fn in cases:
    try:
        print(text, "->", fn())
    except TypeError:
        print(text, "-> TypeError")

# a later argument that grows while an earlier one is iterated
lst = []
def grower():
    for i in range(3):
        lst.extend(range(20))
        yield i
def count(*a):
    return len(a)
print("grown later argument", count(*grower(), *lst))

class O:
    def m(self, *a, **k):
        return (len(a), sorted(k))
o = O()
print("method *", o.m(*range(4), **{"z": 0, "w": 1}))
print("generator length", count(*gen(100)))
