# Subclasses of built-in types: the native part is built, native methods
# and operators work on it, and Python overrides take precedence.

class L(list):
    def total(self):
        return sum(self)

l = L([1, 2, 3])
l.append(4)
print(l.total(), len(l), l[0], l[-1], 2 in l, list(l), isinstance(l, list))

class NoSuper(list):
    def __init__(self):
        self.extra = "set"
n = NoSuper()
n.append(1)
print("no super().__init__", n.extra, len(n), n)

class D(dict):
    def __missing_default(self):
        return None
d = D()
d["k"] = 1
print(d["k"], len(d), "k" in d, d.get("z", "none"), list(d.keys()))

class S(str):
    def shout(self):
        return self.upper() + "!"
print(S("hi").shout(), len(S("abc")))

class I(int):
    def double(self):
        return self * 2
print(I(21).double(), I(5) + 1, I(3) < 4)

class E(Exception):
    def __init__(self, code):
        super().__init__("code %d" % code)
        self.code = code
try:
    raise E(7)
except Exception as e:
    print(type(e).__name__, e.code, e.args, str(e))

class CheckedList(list):
    def append(self, x):
        super().append(x * 10)
c = CheckedList()
c.append(1)
list.append(c, 2)
print(c)
try:
    list.append(5, 1)
except TypeError:
    print("list.append on an int: TypeError")
