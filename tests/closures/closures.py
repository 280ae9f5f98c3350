# Closures over locals and parameters, nonlocal rebinding, cells shared
# between closures, late binding, and closures in classes and generators.

def counter():
    n = 0
    def inc():
        nonlocal n
        n += 1
        return n
    def get():
        return n
    return inc, get
inc, get = counter()
inc(); inc()
print("shared cell", get(), inc(), get())

def param_capture(x):
    def f():
        return x
    x = x * 10  # rebinding after the closure was made is visible
    return f
print("param", param_capture(4)())

fs = [lambda: i for i in range(3)]
print("late binding", [f() for f in fs])
fs = [lambda i=i: i for i in range(3)]
print("default binding", [f() for f in fs])

def adder(a):
    def mid(b):
        def inner(c):
            return a + b + c
        return inner
    return mid
print("three levels", adder(1)(10)(100))

def many(a, b, c, d, e, f):
    def sum6():
        return a + b + c + d + e + f
    return sum6
print("many cells", many(1, 2, 3, 4, 5, 6)())

def with_args(k):
    def f(*args, **kw):
        return (k, args, sorted(kw.items()))
    return f
print("closure with args", with_args("k")(1, 2, x=3, y=4, z=5))

def unbound():
    def f():
        return v
    try:
        f()
    except NameError:
        print("free variable before assignment: NameError")
    v = 1
    return f()
print(unbound())

def gen_closure(n):
    def g():
        for i in range(n):
            yield i * n
    return g
print("generator closure", list(gen_closure(3)()))

class Maker:
    def __init__(self, base):
        self.base = base
    def make(self):
        return lambda x: self.base + x
print("method closure", Maker(5).make()(6))

def make_class(v):
    class C:
        def get(self):
            return v
    return C
print("class in closure", make_class("inside")().get())

x = "global"
def shadow():
    x = "local"
    def f():
        return x
    return f()
print(shadow(), x)

def deleter():
    y = 1
    def f():
        return y
    del y
    try:
        f()
    except NameError:
        return "deleted cell: NameError"
print(deleter())
