# Classes with __slots__: instances hold exactly the declared names, plus a
# table again where a class in the chain asks for one.


def attempt(label, fn):
    try:
        print(label, "->", fn())
    except (AttributeError, TypeError, ValueError) as e:
        print(label, "->", type(e).__name__, e)


def attempt_type(label, fn):
    # for errors whose wording is left to the interpreter
    try:
        print(label, "->", fn())
    except (AttributeError, TypeError, ValueError) as e:
        print(label, "->", type(e).__name__)


class Node:
    __slots__ = ("left", "value", "right")
    kind = "node"

    def __init__(self, value):
        self.value = value

    def total(self):
        return self.value + (self.left.total() if self.left is not None else 0)

    @property
    def double(self):
        return self.value * 2


n = Node(3)
n.left = None
attempt("read slot", lambda: n.value)
attempt("method", lambda: n.total())
attempt("property", lambda: n.double)
attempt("class attribute", lambda: n.kind)
attempt("unassigned slot", lambda: n.right)
attempt("unknown name", lambda: n.x)
attempt("__dict__", lambda: n.__dict__)
attempt("hasattr", lambda: (hasattr(n, "right"), hasattr(n, "value"), hasattr(n, "x")))
attempt("getattr default", lambda: getattr(n, "right", "absent"))


def assign(o, name, value):
    setattr(o, name, value)
    return getattr(o, name)


def delete(o, name):
    delattr(o, name)
    return hasattr(o, name)


attempt("store unknown", lambda: assign(n, "x", 1))
attempt("store class attribute", lambda: assign(n, "kind", 1))
attempt("delete class attribute", lambda: delete(n, "kind"))
attempt("delete unknown", lambda: delete(n, "x"))
attempt("store slot", lambda: assign(n, "right", 7))
attempt("delete slot", lambda: delete(n, "right"))
attempt_type("delete it again", lambda: delete(n, "right"))
attempt("read deleted", lambda: n.right)
attempt("class sees the slot", lambda: repr(Node.value))
attempt("type of the slot", lambda: type(Node.value).__name__)
attempt("__slots__ kept", lambda: Node.__slots__)

# a tree of them, built and walked repeatedly (the cached paths)
def build(lo, hi):
    if lo >= hi:
        return None
    mid = (lo + hi) // 2
    node = Node(mid)
    node.left = build(lo, mid)
    node.right = build(mid + 1, hi)
    return node


def walk(node):
    while node is not None:
        yield from walk(node.left)
        yield node.value
        node = node.right


tree = build(0, 300)
print("walk", sum(walk(tree)), list(walk(tree)) == list(range(300)))


# the forms __slots__ takes
class OneString:
    __slots__ = "only"


class FromList:
    __slots__ = ["a", "b"]


class Empty:
    __slots__ = ()


class Twice:
    __slots__ = ("a", "a")


o = OneString()
o.only = "s"
f = FromList()
f.a, f.b = 1, 2
print("forms", o.only, f.a + f.b, FromList.__slots__)
attempt("one string, other name", lambda: assign(o, "other", 1))
attempt("empty slots", lambda: assign(Empty(), "a", 1))
t = Twice()
t.a = 5
print("named twice", t.a)


# a subclass without __slots__ has a table again, beside the slots
class Loose(Node):
    pass


lo = Loose(4)
lo.left = None
lo.extra = "e"
print("loose", lo.value, lo.extra, lo.__dict__, lo.total(), lo.kind)
attempt("loose unassigned slot", lambda: lo.right)
attempt("loose delete slot", lambda: delete(lo, "left"))
attempt("loose delete extra", lambda: delete(lo, "extra"))
print("loose table", lo.__dict__)


# a subclass with __slots__ of its own extends the parent's
class Wide(Node):
    __slots__ = ("weight",)

    def __init__(self, value, weight):
        super().__init__(value)
        self.weight = weight


w = Wide(5, 0.5)
w.left = Node(1)
w.left.left = None
print("wide", w.value, w.weight, w.total(), isinstance(w, Node))
attempt("wide unknown", lambda: assign(w, "q", 1))
attempt("wide unassigned", lambda: w.right)


# '__dict__' among the slots gives a table as well
class WithDict:
    __slots__ = ("a", "__dict__")


wd = WithDict()
wd.a = 1
wd.b = 2
print("with dict", wd.a, wd.b, wd.__dict__)


# a deeper chain: slots at every level
class L1:
    __slots__ = ("p",)


class L2(L1):
    __slots__ = ("q",)


class L3(L2):
    __slots__ = ("r",)

    def __init__(self):
        self.p, self.q, self.r = 1, 2, 3


l3 = L3()
print("chain", l3.p, l3.q, l3.r)
l3.p += 10
print("chain again", l3.p, l3.q, l3.r)
attempt("chain unknown", lambda: assign(l3, "s", 1))


# a mixin without slots of its own keeps a table
class Mixin:
    def hello(self):
        return "hi " + str(self.p)


class Mixed(L1, Mixin):
    __slots__ = ("m",)


mx = Mixed()
mx.p = 1
mx.m = 2
mx.free = 3
print("mixed", mx.hello(), mx.m, mx.free)


# a slotted mixin with no slots keeps the instance table-free
class Quiet:
    __slots__ = ()

    def shout(self):
        return str(self.p).upper()


class Both(L1, Quiet):
    __slots__ = ("z",)


b = Both()
b.p = "x"
b.z = 1
print("both", b.shout(), b.z)
attempt("both unknown", lambda: assign(b, "y", 1))


# errors at class creation
def make(name, bases, ns):
    return type(name, bases, ns).__name__


attempt("conflict with class variable", lambda: make("C", (), {"__slots__": ("a",), "a": 1}))
attempt("not a string", lambda: make("C", (), {"__slots__": (1,)}))
attempt("not an identifier", lambda: make("C", (), {"__slots__": ("1a",)}))
attempt_type("not iterable", lambda: make("C", (), {"__slots__": 3}))
attempt("two slotted bases", lambda: make("C", (L2, Node), {}))
attempt("related slotted bases", lambda: make("C", (L3, L1), {"__slots__": ()}))


# descriptors, __getattr__ and __setattr__ still work with slots
class Described:
    __slots__ = ("_v",)

    def __getattr__(self, name):
        return "fallback " + name

    @property
    def v(self):
        return self._v

    @v.setter
    def v(self, value):
        self._v = value * 10


d = Described()
print("getattr on unassigned slot", d._v)
d.v = 4
print("property over a slot", d.v, d._v, d.other)


class Logged:
    __slots__ = ("a", "log")

    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)


lg = Logged()
lg.a = 1
print("object.__setattr__ into a slot", lg.a)
attempt("object.__setattr__ unknown", lambda: assign(lg, "b", 1))


# a slot copied into an unrelated class does not apply there
class Other:
    stolen = Node.value


attempt_type("foreign slot", lambda: Other().stolen)


# a class attribute replacing a slot on the class
class Replaced:
    __slots__ = ("a",)


r = Replaced()
r.a = 1
Replaced.a = "class"
print("replaced", r.a)
attempt("replaced store", lambda: assign(r, "a", 2))


# a native base keeps its own attribute table beside the slots
class Coded(Exception):
    __slots__ = ("code",)


try:
    err = Coded("bad", 2)
    err.code = 7
    err.note = "n"
    raise err
except Coded as e:
    print("exception with a slot", e.code, e.note, e.args, str(e))


# a parent's slot read through super()
class Base2:
    __slots__ = ("shared",)


class Child2(Base2):
    __slots__ = ()

    def parent_view(self):
        return super().shared


c2 = Child2()
attempt("super, unassigned", lambda: c2.parent_view())
c2.shared = "s"
print("super reads the slot", c2.parent_view())
