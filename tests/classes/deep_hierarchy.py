# Long chains of classes made at run time: attribute lookup, isinstance,
# issubclass and instantiation walk them without exhausting the native
# stack (the chains are far deeper than the recursion limit).
class M:
    tag = "mixin"


class Root:
    x = 1

    def hello(self):
        return "hello"


import gc


def mixin_chain():
    # every level adds the same mixin after the previous class
    A = Root
    for i in range(1500):
        A = type("A", (A, M), {})
    a = A()
    print(a.x, a.tag, a.hello(), type(a).__name__)
    print(isinstance(a, M), isinstance(a, Root), isinstance(1, A), isinstance(a, int))
    print(issubclass(A, M), issubclass(A, Root), issubclass(int, A), issubclass(A, (int, Root)))
    try:
        a.missing
    except AttributeError:
        print("AttributeError")


mixin_chain()
gc.collect()


# many bases at one level, each with its own bases (more pending classes
# than a walk keeps on the native stack)
bases = []
for i in range(40):
    inner = type("I%d" % i, (), {"v%d" % i: i})
    bases.append(type("W%d" % i, (inner,), {}))
Wide = type("Wide", tuple(bases), {})
w = Wide()
print(w.v0, w.v39, isinstance(w, bases[39]), issubclass(Wide, bases[20].__bases__[0]))
