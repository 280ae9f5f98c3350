# Deep recursion ends in RuntimeError, never a crash, through plain
# calls and through special methods; the system stays usable after.

def down(n):
    return down(n + 1)

class Rep:
    def __repr__(self):
        return repr(self)

class Eq:
    def __eq__(self, o):
        return self == o

class Hash:
    def __hash__(self):
        return hash(self)

class It:
    def __iter__(self):
        return iter(self)

class Init:
    def __init__(self):
        Init()

def gen_rec():
    yield from gen_rec()

cases = [
    ("function", lambda: down(0)),
    ("__repr__", lambda: repr(Rep())),
    ("__eq__", lambda: Eq() == 1),
    ("__hash__", lambda: hash(Hash())),
    ("__iter__", lambda: iter(It())),
    ("class construction", lambda: Init()),
    ("yield from", lambda: list(gen_rec())),
]
for name, fn in cases:
    try:
        fn()
        print(name, "returned")
    except RuntimeError:
        print(name, "RuntimeError")

def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)
print("still usable", fact(20))
