# Method lookup through bases (depth first), super(), class attributes,
# classmethod/staticmethod, isinstance/issubclass and type().

class A:
    def f(self):
        return "A.f"
class B(A):
    def f(self):
        return "B.f/" + super().f()
class C(A):
    who = "C"
    def g(self):
        return "C.g"
    def h(self):
        return "C.h"
class D(B, C):
    pass

d = D()
print(d.f(), d.g(), d.h(), d.who, D.who)
print(isinstance(d, A), isinstance(d, C), isinstance(3, A), isinstance(d, (int, C)))
print(issubclass(D, A), issubclass(A, D), issubclass(D, object), issubclass(bool, int))
try:
    issubclass(d, A)
except TypeError:
    print("issubclass arg 1 TypeError")
try:
    isinstance(d, 5)
except TypeError:
    print("isinstance arg 2 TypeError")

class K:
    count = 0
    def __init__(self):
        K.count += 1
    @classmethod
    def make(cls):
        return cls()
    @staticmethod
    def twice(x):
        return 2 * x
class K2(K):
    pass
k = K2.make()
print(type(k).__name__, K.count, K.twice(4), k.twice(5), K2.make().__class__.__name__)

class Base:
    def __init__(self, x):
        self.x = x
class Derived(Base):
    def __init__(self, x, y):
        super().__init__(x)
        self.y = y
o = Derived(1, 2)
print(o.x, o.y, type(o) is Derived, o.__class__ is Derived)

class Obj:
    def __init__(self):
        super().__init__()
print("super to object", type(Obj()).__name__)

X = type("X", (), {"v": 5, "m": lambda self: self.v * 2})
print(X.__name__, X().m(), type(1).__name__, type("s").__name__)
for args in [("X", ()), ("X",) * 2 + ({},) * 2]:
    try:
        type(*args)
    except TypeError:
        print("type with", len(args), "args: TypeError")
print(X.__bases__ == (object,), D.__bases__ == (B, C), B.__bases__ == (A,))

# class attributes: modified through the class, shadowed by the instance
class Attr:
    items = []
    n = 1
a1, a2 = Attr(), Attr()
a1.items.append(1)
a1.n = 5
print(a2.items, a1.n, a2.n, Attr.n)
del a1.n
print("after del", a1.n)
Attr.new_attr = "added"
print(a2.new_attr)
try:
    del a1.missing
except AttributeError:
    print("del missing AttributeError")
try:
    a1.missing
except AttributeError:
    print("missing AttributeError")
