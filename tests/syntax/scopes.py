# Name resolution: locals everywhere once assigned, globals when only read,
# cells shared by closures, names passed through intermediate functions,
# class bodies that are skipped by their methods, nonlocal and global,
# assignment expressions in comprehensions, super() without arguments.

x = "global x"

def only_reads():
    return x

def assigns_later():
    try:
        return x
    finally:
        x = 1

def outer():
    v = "outer v"
    def middle():
        def inner():
            return v
        return inner
    return middle()()

def rebinding():
    fs = []
    n = 0
    def get():
        return n
    fs.append(get())
    n = 5
    fs.append(get())
    return fs

class K:
    x = "class x"
    def m(self):
        return x
    y = [x for _ in range(1)]

def counter():
    count = 0
    def inc():
        nonlocal count
        count += 1
        return count
    return inc

def set_global():
    global x
    x = "changed"

def walrus_in_comp():
    total = 0
    out = [total := total + v for v in range(4)]
    return out, total

class Base:
    def who(self):
        return "base"
class Derived(Base):
    def who(self):
        return "derived+" + super().who()
    def make(self):
        return (lambda: super(Derived, self).who())()

print(only_reads())
try:
    assigns_later()
except NameError as e:
    print("unbound local", isinstance(e, NameError))
print(outer(), rebinding())
print(K().m(), K.y)
c = counter()
c(); c()
print(c())
set_global()
print(x)
print(walrus_in_comp())
print(Derived().who(), Derived().make())
print([(lambda i=i: i)() for i in range(3)], [(lambda: i)() for i in range(3)])
def f():
    x = 1
    class C:
        y = x
        def m(self):
            return x + 1
    return C.y, C().m()
def g2():
    y = 0
    return [lambda: y for _ in range(2)][0]()
print(f(), g2())
def f():
    g = (y := 5 for _ in [0])
    list(g)
    return y
print(f())
def h():
    [z := i for i in range(3)]
    return z
print(h())
[w := 9 for _ in [0]]
print(w)
