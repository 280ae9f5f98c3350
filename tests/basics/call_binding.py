# Argument binding: positional, defaults, keywords, *args, **kwargs,
# keyword-only parameters, and the errors for each mismatch.

def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))

def g(a, b):
    return (a, b)

def h(*, k):
    return k

def p(a, b=5, c=6):
    return (a, b, c)

cases = [
    ("f(1, c=3)", lambda: f(1, c=3)),
    ("f(1, 2, 3, 4, c=5)", lambda: f(1, 2, 3, 4, c=5)),
    ("f(1, c=3, d=7, x=8, y=9)", lambda: f(1, c=3, d=7, x=8, y=9)),
    ("f(a=1, b=9, c=3)", lambda: f(a=1, b=9, c=3)),
    ("g(1, 2)", lambda: g(1, 2)),
    ("g(b=1, a=2)", lambda: g(b=1, a=2)),
    ("g(1, 2, a=3)", lambda: g(1, 2, a=3)),
    ("g(1, 2, 3)", lambda: g(1, 2, 3)),
    ("g(1)", lambda: g(1)),
    ("g(1, c=2)", lambda: g(1, c=2)),
    ("h(k=1)", lambda: h(k=1)),
    ("h()", lambda: h()),
    ("h(x=1)", lambda: h(x=1)),
    ("p(1)", lambda: p(1)),
    ("p(1, 2)", lambda: p(1, 2)),
    ("p(1, c=9)", lambda: p(1, c=9)),
    ("p()", lambda: p()),
    ("p(b=1)", lambda: p(b=1)),
    ("p(1, 2, 3, 4)", lambda: p(1, 2, 3, 4)),
]
for text, fn in cases:
    try:
        print(text, "->", fn())
    except Exception as e:
        print(text, "->", type(e).__name__)

# defaults are evaluated once and shared between calls
def acc(x, into=[]):
    into.append(x)
    return len(into)
print("shared default", acc(1), acc(2), acc(3))

# many arguments through a call
def many(*a):
    return sum(a)
print("255 args", many(*range(255)))
