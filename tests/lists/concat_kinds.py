# List concatenation between exact lists, subclasses with their own
# __add__/__radd__, and other sequences.
class Plain(list):
    pass


class Adds(list):
    def __add__(self, other):
        return "Adds.__add__"

    def __radd__(self, other):
        return "Adds.__radd__"


a = [1, 2]
cases = [
    ("list+list", lambda: a + [3]),
    ("empty", lambda: [] + []),
    ("self", lambda: a + a),
    ("list+Plain", lambda: a + Plain([9])),
    ("Plain+list", lambda: Plain([9]) + a),
    ("list+Adds", lambda: a + Adds([9])),
    ("Adds+list", lambda: Adds([9]) + a),
    ("list+tuple", lambda: a + (3,)),
    ("list+str", lambda: a + "x"),
    ("nested", lambda: [a] + [a]),
]
for label, f in cases:
    try:
        r = f()
        print(label, type(r).__name__, r)
    except TypeError:
        print(label, "TypeError")

r = a + [3]
r.append(4)
print("new list", a, r, r is not a)
b = a
b += (5, 6)
print("in place", a, b is a)
print("chain", [0] + list(range(3)) + [9] * 2 + a[:1])
