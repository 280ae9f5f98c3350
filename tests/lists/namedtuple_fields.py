# Named-tuple field lists split on commas and whitespace, are checked, and
# the class carries the helpers programs reach for: _fields, _asdict(),
# _replace() and _make().
from collections import namedtuple

for fields in ("x y", "x, y", "x,y", " x ,\ty\n", ["x", "y"], ("x", "y")):
    P = namedtuple("P", fields)
    p = P(1, y=2)
    print(repr(fields), p, P._fields, p._fields)

P = namedtuple("Point", "x, y, z")
p = P(1, 2, 3)
print(p, p.x, p.z)
print(list(p._asdict().items()), dict(p._asdict()) == {"x": 1, "y": 2, "z": 3})
q = p._replace(y=20, z=30)
print(q, p, type(q).__name__, q == (1, 20, 30))
print(p._replace(), P._make([7, 8, 9]), P._make(range(3)), p._make("abc"))
print(P._asdict(p) == p._asdict(), P._replace(p, x=0))
print(P(**{"x": 1, "y": 2, "z": 3}), P(*"abc"))


class Sub(namedtuple("Base", "a b")):
    def total(self):
        return self.a + self.b


s = Sub(3, 4)
print(s.total(), s._fields, Sub._fields)


def error(f):
    try:
        f()
    except (ValueError, TypeError) as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"


for bad in ("x, 1y", "x, _y", "x, x", "x, class", "x-y", "x, def", ("x", 3), "a, b, a"):
    print(repr(bad), error(lambda: namedtuple("P", bad)))
for name in ("1P", "class", "P-Q"):
    print(repr(name), error(lambda: namedtuple(name, "x")))
print(error(lambda: p._replace(w=1)))
print(error(lambda: P._make([1, 2])))
print(error(lambda: P._make([1, 2, 3, 4])))
