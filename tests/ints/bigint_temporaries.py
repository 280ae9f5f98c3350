# Big-int results that only live between two operations (a product added
# to something, a sum multiplied again) next to values that stay named:
# every named operand must keep its value, whatever the later operations
# compute from the intermediate results.


class MyInt(int):
    def __add__(self, other):
        kept.append(other)  # holds on to the operand it was given
        return int(self) + other

    __radd__ = __add__


kept = []


def run(a, b, c, small, neg):
    before = (a, b, c, small, neg)
    out = []
    out.append(a * b + c)                 # product, then a load and +
    out.append(c - a * b)                 # product taken on the right
    out.append((2 * a + b) * small)       # a chain of three
    out.append((a * small + b * small) // (c * small))
    out.append((a * b) - (a * b))         # both sides new, equal
    out.append(a * b + neg * b)           # result changes sign
    out.append((a + 1) * (b - 1) * 3 - 1)
    out.append((a * 7 + 2) * (-1) + a * 7)  # back to a small int
    x = a * b
    y = x + c                             # x stays named
    out += [x, y]
    z = a
    z += b * c                            # in place: z had a as its value
    w = a
    w *= 10                               # in place on a named value
    out += [z, w]
    out.append((a if small > 100 else a * b) + c)   # either branch joins the +
    out.append((a * b if small > 100 else b) + c)
    out.append(MyInt(3) + a * b)          # the product escapes into kept
    out.append(a * b + MyInt(4))
    out.append(-(a * b) + a)
    out.append(a * b < c * small)
    t = (a * b, a * b + 1, (a * b) * 2)
    out += list(t)
    after = (a, b, c, small, neg)
    assert before == after, (before, after)
    return out


base = 1 << 200
cases = [
    (base + 12345, base * 3 + 1, base * base, 7, -base),
    (2 ** 40 - 1, 2 ** 33 + 5, 2 ** 70, 3, -(2 ** 40)),
    (10 ** 60, 10 ** 59 + 1, -(10 ** 100), 1000, -1),
    ((1 << 96) - 1, (1 << 64) - 1, (1 << 160) - 1, 0xFFFF, -(1 << 95)),
    (1 << 30, 1 << 30, -(1 << 60), 2, -(1 << 30)),
]
for case in cases:
    res = run(*case)
    print(len(res), res[0] % 1000003, [r % 97 for r in res])
print([k % 1000 for k in kept])

# a loop whose named values keep growing, as a digit spigot does
q, r, t, k = 1, 0, 1, 1
for _ in range(60):
    q, r, t, k = q * k, (2 * q + r) * (2 * k + 1), t * (2 * k + 1), k + 1
    n = (q * 3 + r) // t
    m = (q * 4 + r) // t
print(n, m, q % 1000003, r % 1000003, t % 1000003)

# an unbound local where the next operand would be loaded
def unbound(a):
    try:
        return a * a + later
    except NameError as e:
        return "unbound"
    later = 1


print(unbound(1 << 100))


# the operation between a product and the + that takes it runs code of its
# own: a method that does big-int work of its own, keeps what it is given,
# or raises
class Scale:
    def __init__(self, k):
        self.k = k
        self.seen = []

    def __mul__(self, other):
        self.seen.append(other)
        inner = other * self.k + other * 3   # its own temporaries
        return inner

    def __rmul__(self, other):
        return self.__mul__(other)


class Keep:
    def __radd__(self, other):
        kept.append(other)  # the left operand escapes here
        return 7


def mixed(a, b, c):
    s = Scale(1 << 70)
    keep = Keep()
    zero = 0
    out = [a * b + s * c, a * b - c * s, a * b * 3 + c * c]
    out.append(a * b + keep)
    for i in range(3):
        try:
            out.append(a * b + c // zero)
        except ZeroDivisionError:
            out.append(a * c + b * c)
    out += [x % 1000003 for x in s.seen]
    return out


big = (1 << 100) + 12345
print([v % 1000003 for v in mixed(big, big * 3, big * big)])
print(kept[-1] % 1000003, kept[-1] == big * (big * 3))
