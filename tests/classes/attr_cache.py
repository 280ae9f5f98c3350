# Attribute and method lookups stay right when classes change after they
# were looked up (methods replaced, added to a base, deleted, shadowed).


class Base:
    def who(self):
        return "base"

    kind = "b"


class Mid(Base):
    pass


class Leaf(Mid):
    def __init__(self):
        self.x = 1


def calls(o, n=3):
    return [o.who() for _ in range(n)]


leaf = Leaf()
print(calls(leaf), leaf.kind)
# a method replaced on the class where it is found
Base.who = lambda self: "base2"
print(calls(leaf))
# a method added to a class nearer the instance's own
Mid.who = lambda self: "mid"
print(calls(leaf))
Leaf.who = lambda self: "leaf"
print(calls(leaf))
del Leaf.who
print(calls(leaf))
del Mid.who
print(calls(leaf))
# an instance attribute shadows the method, then goes again
leaf.who = lambda: "instance"
print(calls(leaf))
del leaf.who
print(calls(leaf))
# class data read through the instance, changed on a base
print([leaf.kind for _ in range(2)])
Base.kind = "b2"
print([leaf.kind for _ in range(2)])
Mid.kind = "m"
print([leaf.kind for _ in range(2)], Base.kind)
del Mid.kind
print([leaf.kind for _ in range(2)])
try:
    del Base.kind
    print(leaf.kind)
except AttributeError as e:
    print("AttributeError", e)

# setattr on the class by name, and a method that becomes a plain value
setattr(Leaf, "who", 42)
print([leaf.who for _ in range(2)])
try:
    leaf.who()
except TypeError:
    print("not callable")
delattr(Leaf, "who")
print(calls(leaf, 1))


# a property added after instances were used: stores and loads go through it
class P:
    def __init__(self):
        self.v = 1

    def get(self):
        return self.v


p = P()
for i in range(3):
    p.v = i
print(p.get(), p.v)


# __getattr__ consulted only for what the chain lacks, also once added late
class G:
    def real(self):
        return "real"


g = G()
for name in ("real", "missing"):
    try:
        print(name, getattr(g, name)())
    except AttributeError:
        print(name, "AttributeError")
G.__getattr__ = lambda self, name: (lambda: "synth " + name)
for name in ("real", "missing"):
    print(name, getattr(g, name)())
print(g.missing())
del G.__getattr__
try:
    g.missing()
except AttributeError:
    print("missing again")


# many short-lived classes at possibly reused addresses, each with its own
# answer for the same names
def make(i):
    class K:
        def val(self):
            return i
        tag = i
    return K()


print(sum(make(i).val() + make(i).tag for i in range(300)))


# multiple inheritance: the left base wins, a change on the right shows once
# the left no longer has the name
class L:
    def m(self):
        return "L"


class R:
    def m(self):
        return "R"


class LR(L, R):
    pass


o = LR()
print(o.m(), o.m())
del L.m
print(o.m(), o.m())
R.m = lambda self: "R2"
print(o.m())


# instances of a class with a native base keep their own rules
class MyList(list):
    def first(self):
        return self[0]


ml = MyList([3, 4])
print(ml.first(), ml.first(), len(ml), ml.count(3))
ml.extra = 5
print(ml.extra, ml.extra)


# a dict assigned to __dict__ becomes the attribute table
class D:
    def m(self):
        return "method"


d = D()
print(d.m())
d.__dict__ = {"m": lambda: "from dict"}
print(d.m(), d.m())
d.y = 7
print(d.__dict__["y"], d.y)


# special method lookups follow changes too
class E:
    def __eq__(self, other):
        return True

    def __hash__(self):
        return 1


e1, e2 = E(), E()
print(e1 == e2, e1 == e2)
E.__eq__ = lambda self, other: False
print(e1 == e2)


# class constants read through instances, modules' globals through the module
import math


class C:
    LIMIT = 3
    RATIO = 0.5
    NAME = "c"


c = C()
print([c.LIMIT + c.RATIO for _ in range(2)], c.NAME)
C.LIMIT = 4
print(c.LIMIT)
c.LIMIT = 5
print(c.LIMIT, C.LIMIT)
del c.LIMIT
print(c.LIMIT)
print(round(math.sqrt(2) * math.pi, 4), [math.floor(x / 2) for x in range(3)])
