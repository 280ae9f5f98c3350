# super(): zero-argument and explicit forms, in methods, classmethods and
# __init__, and the errors for objects outside the class.

class A:
    def f(self):
        return "A.f"
    @classmethod
    def make(cls):
        return cls.__name__
    def __init__(self):
        self.a = 1

class B(A):
    def f(self):
        return "B.f>" + super().f()
    @classmethod
    def make(cls):
        return "B.make>" + super().make()
    def __init__(self):
        super().__init__()
        self.b = 2

b = B()
print(b.f(), B.make(), b.a, b.b, super(B, b).f())

class Other(A):
    pass
for text, fn in [("method on a foreign object", lambda: B.f(Other())),
                 ("super(B, 5)", lambda: super(B, 5)),
                 ("super(5, b)", lambda: super(5, b))]:
    try:
        fn()
        print(text, "ok")
    except TypeError:
        print(text, "TypeError")

class Plain:
    def __init__(self):
        print("object.__init__ via super:", super().__init__())
Plain()
