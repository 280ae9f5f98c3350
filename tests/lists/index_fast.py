# Indexing and the arithmetic the loop does inline must act exactly like the
# general paths: ranges, negative indices, subclasses, deletion, errors.

a = [10, 20, 30]
t = (1, 2, 3)
cases = []
for i in (0, 2, -1, -3, 3, -4, True, False):
    for seq in (a, t):
        try:
            cases.append(seq[i])
        except IndexError as e:
            cases.append("IndexError")
print(cases)

b = list(range(6))
b[0] = "x"
b[-1] = "y"
del b[1]
del b[-2]
try:
    b[10] = 1
except IndexError:
    print("store out of range")
print(b)


class L(list):
    def __getitem__(self, i):
        return ("L", i)

    def __setitem__(self, i, v):
        log.append((i, v))


log = []
s = L([1, 2, 3])
s[1] = 5
print(s[0], list(s), log)

# Floats: values exact in any precision.
x, y, n = 1.5, 0.25, 3
print(x + y, x - y, x * y, x / y, x + n, n - x, n * y, n / x, x < y, y <= x, x >= 1.5, n > x)
for lhs, rhs in ((x, 0.0), (x, 0), (2, 0.0)):
    try:
        print(lhs / rhs)
    except ZeroDivisionError as e:
        print("ZeroDivisionError")
nan = float("nan")
print(nan < 1.0, nan >= nan, nan == nan, nan != nan, 1.0 == 1, 2.0 != 2)
big = 2 ** 24 + 1
print(big < 16777216.0, big > 16777216.0, big == 16777216.0)
