# Instance creation: __init__ and __new__ found along the class chain, also
# after they change; the errors for wrong arguments and return values.
class A:
    pass
class B:
    def __init__(self, x): self.x = x
class C(B):
    pass
class D:
    def __init__(self): return 5
class E(B):
    def __new__(cls, x):
        o = super().__new__(cls)
        o.made = True
        return o
print(type(A()).__name__, B(1).x, C(2).x, E(3).x, E(4).made)
for f in (lambda: A(1), lambda: D(), lambda: B(), lambda: C(1, 2)):
    try:
        f()
    except TypeError as e:
        print("TypeError")
B.__init__ = lambda self, x, y=0: setattr(self, "x", x + y)
print(C(1, 2).x)
del B.__init__
print(type(C()).__name__)
