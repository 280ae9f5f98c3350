# Operators, iteration and unpacking on the interpreter's inline paths:
# results at the small-int boundary, floor rounding, shift counts, builtin
# subclasses, lists changed while a loop walks them, unpacking errors.


def show(label, f, message=True):
    try:
        r = f()
    except Exception as e:
        r = "%s: %s" % (type(e).__name__, e) if message else type(e).__name__
    print(label, r)


# operands come from variables so nothing is folded at compile time
big = 2 ** 30 - 1
small = -(2 ** 30)
values = [0, 1, -1, 2, -2, 3, -7, 7, 46341, -46341, 32768, big, small, big - 1, small + 1]
for a in values:
    for b in values:
        row = [a + b, a - b, a * b, a & b, a | b, a ^ b, a < b, a >= b]
        if b != 0:
            row += [a // b, a % b, divmod(a, b)]
        print(a, b, row)
    print(a, -a, ~a, +a, not a, abs(a))

# comparisons that feed a conditional jump, both ways round
for a in values:
    bits = []
    for b in values:
        r = 0
        if a < b:
            r |= 1
        if a > b:
            r |= 2
        if a == b:
            r |= 4
        if a <= b:
            r |= 8
        if a >= b:
            r |= 16
        if a != b:
            r |= 32
        if not a < b:
            r |= 64
        while a > b:
            r |= 128
            break
        bits.append(r)
    print("tests", a, bits)
n = 0
while n < 5:
    n += 1
print("while counted", n)

# in-place forms take the same paths
x = big
x += 1
print("big += 1", x)
x = small
x -= 1
print("small -= 1", x)
x = small
x //= -1
print("small //= -1", x)
x = 65536
x *= 65536
print("65536 *= 65536", x)
x = -7
x %= 3
print("-7 %= 3", x)
x = 7
x //= -2
print("7 //= -2", x)

for a in [1, -1, 3, -3, big, small, 0]:
    print("shifts", a, [a << n for n in (0, 1, 29, 30, 31, 32, 63, 64, 100)])
    print("rshifts", a, [a >> n for n in (0, 1, 29, 30, 31, 32, 1000)])
zero = 0
one = 1
minus = -1
show("1 << -1", lambda: one << minus)
show("1 >> -1", lambda: one >> minus)
show("0 << -1", lambda: zero << minus)
show("0 << 1000", lambda: zero << 1000)
show("1 // 0", lambda: one // zero, False)
show("1 % 0", lambda: one % zero, False)
x = 5
show("x //= 0", lambda: exec("x //= 0", {"x": 5}), False)
show("x %= 0", lambda: exec("x %= 0", {"x": 5}), False)
show("-0.0", lambda: -(0.0 * one))
show("-1.5", lambda: -(1.5 * one))
show("-inf", lambda: -float("inf"))
show("-nan", lambda: -float("nan"))
show("~True", lambda: ~True)
show("-True", lambda: -True)
show("-'s'", lambda: -"s", False)
show("~1.5", lambda: ~(1.5 * one), False)


class Int(int):
    def __add__(self, other):
        return "Int.__add__"

    def __mul__(self, other):
        return "Int.__mul__"

    def __floordiv__(self, other):
        return "Int.__floordiv__"

    def __neg__(self):
        return "Int.__neg__"

    def __lshift__(self, other):
        return "Int.__lshift__"


class Plain(int):
    pass


i = Int(3)
print(i + 1, i * 2, i // 2, -i, i << 1, i % 2, ~i)
p = Plain(6)
print(p * 7, p // 4, p % 4, -p, ~p, p << 2, p >> 1, type(p * 7).__name__, type(-p).__name__)


# iteration: lists, tuples and ranges, their subclasses, changes in the loop
class List(list):
    def __iter__(self):
        yield "custom"
        for k in range(len(self)):
            yield self[k]


class Tuple(tuple):
    def __iter__(self):
        return iter(["t-custom"] + [self[k] for k in range(len(self))])


class PlainList(list):
    pass


print([v for v in List([1, 2])], [v for v in Tuple((3, 4))], [v for v in PlainList([5, 6])])
for v in List([7]):
    print("List loop", v)

items = [1, 2, 3]
seen = []
for v in items:
    seen.append(v)
    if v < 5:
        items.append(v + 3)
print("appended while iterating", seen, items)
items = [1, 2, 3, 4, 5, 6]
seen = []
for v in items:
    seen.append(v)
    items.remove(v)
print("removed while iterating", seen, items)
items = [1, 2, 3, 4]
seen = []
for v in items:
    seen.append(v)
    items.clear()
print("cleared while iterating", seen, items)
items = [1, 2]
it = iter(items)
print("shared iterator", next(it), [v for v in it], list(it))

print("range near the boundary", list(range(big - 2, big + 3)), list(range(small + 2, small - 3, -1)))
print("range steps", list(range(big - 10, big + 10, 7)), list(range(10, -10, -3)), list(range(5, 5)))
print("range past the word", list(range(2 ** 31 - 3, 2 ** 31 - 1)), list(range(-2 ** 31 + 2, -2 ** 31, -1)))
total = 0
for n in range(big - 3, big + 3):
    total += n
print("range sum", total)
for n in range(3):
    pass
print("loop variable after the loop", n)
for t in (1, 2), (3, 4):
    print("tuple of tuples", t)


# unpacking (the error messages are checked in unpack_messages.py)
def unpack(seq, n):
    try:
        if n == 2:
            a, b = seq
            return a, b
        a, b, c = seq
        return a, b, c
    except Exception as e:
        return type(e).__name__


for seq in [(1, 2), [1, 2], (1,), [1, 2, 3], (), "ab", "abc", range(2), iter([1, 2, 3]), {1: 2},
            List([1]), Tuple((1, 2)), PlainList([8, 9]), 5, None]:
    print("unpack", repr(seq)[:20] if not hasattr(seq, "__next__") else "iterator", unpack(seq, 2), unpack(seq, 3))
a, b = b, a = 1, 2
print("chained", a, b)
(a, b), c = [3, 4], 5
print("nested", a, b, c)
a, *rest = (1, 2, 3)
print("starred", a, rest)
l = [1, 2]
l[0], l[1] = l[1], l[0]
print("swap in a list", l)


# membership in sets and dicts, their subclasses, unhashable keys
class Set(set):
    def __contains__(self, item):
        return item == "always"


class Dict(dict):
    def __contains__(self, key):
        return key == "always"


class Key:
    def __init__(self, k):
        self.k = k

    def __hash__(self):
        return hash(self.k)

    def __eq__(self, other):
        return isinstance(other, Key) and other.k == self.k


for container in [{1, 2, "a"}, frozenset([1, 2, "a"]), {1: 0, 2: 0, "a": 0}, Set([1]), Dict({1: 2}),
                  {Key(1), Key("a")}, {Key(2): 1}]:
    print(type(container).__name__, [k in container for k in (1, 2, "a", "always", 1.0, True, Key(1), Key(2))],
          [k not in container for k in (1, "b")])
for container in [{1}, frozenset([2]), {3: 4}]:
    show("unhashable in " + type(container).__name__, lambda: [] in container)
s = set()
for i in range(20):
    if i not in s:
        s.add(i * 3 % 7)
print("built", sorted(s), not (3 in s), not 100 in s)

# a list used as a work stack around one size, and pop's index forms
stack = list(range(9))
trace = []
for i in range(40):
    if i % 3 == 2:
        stack.append(i)
    else:
        trace.append(stack.pop())
    if len(stack) < 2:
        stack.extend([i, i + 1, i + 2])
print("stack", trace, stack)
l = [1, 2, 3]
print(l.pop(-1), l.pop(0), l.pop(), l)
for args in [(), (0,), (-1,), (5,), (2 ** 40,)]:
    show("pop%r" % (args,), lambda: [].pop(*args))
    show("pop%r of [7, 8]" % (args,), lambda: [7, 8].pop(*args), False)


def mixed_targets(t):
    class Box:
        pass
    box = Box()
    l = [0, 0]
    a, l[0], box.v, b = t
    x, x = t[:2]
    c, *d = t
    (e, f), g, h = [t[:2], t[2], t[3]]
    t, u, v, w = t
    return a, l, box.v, b, x, c, d, e, f, g, h, t, u


print("mixed targets", mixed_targets((1, 2, 3, 4)), mixed_targets([5, 6, 7, 8]))
