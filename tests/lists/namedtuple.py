# Named tuples: construction by position and keyword, fields, tuple behaviour.
from collections import namedtuple
P = namedtuple('P', 'x y')
p = P(1, y=2)
print(p, p.x, p[1], p.count(1), p == (1, 2), p.index(2), len(p), hash(p) == hash((1, 2)))
for bad in [lambda: P(1), lambda: P(1, x=2), lambda: P(1, 2, 3), lambda: P(1, z=3)]:
    try:
        bad()
    except TypeError as e:
        print("TypeError")
try:
    p.x = 5
except AttributeError:
    print("AttributeError")
Q = namedtuple('Q', ['a', 'b', 'c'])
print(Q(1, 2, 3), Q(c=3, b=2, a=1), list(Q(1, 2, 3)), Q(1, 2, 3)[1:])
x, y = p
print(x, y, isinstance(p, tuple), type(p).__name__)
E = namedtuple('E', '')
print(E(), len(E()))
