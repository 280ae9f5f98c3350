# Sequence unpacking: tuples and lists of ten unpacked into names, many times.
import sys

# The work grows linearly with SCALE (the first argument; fractions for
# instruction counts).
SCALE = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0


def scaled(n):
    return max(1, round(n * SCALE))


def unpack_tuples(n):
    t = (1, 2, 3, 4, 5, 6, 7, 8, 9, 10)
    s = 0
    for _ in range(n):
        a, b, c, d, e, f, g, h, i, j = t
        a, b, c, d, e, f, g, h, i, j = t
        a, b, c, d, e, f, g, h, i, j = t
        a, b, c, d, e, f, g, h, i, j = t
        s += a + j
    return s


def unpack_lists(n):
    t = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]
    s = 0
    for _ in range(n):
        a, b, c, d, e, f, g, h, i, j = t
        a, b, c, d, e, f, g, h, i, j = t
        a, b, c, d, e, f, g, h, i, j = t
        a, b, c, d, e, f, g, h, i, j = t
        s += b + i
    return s


def swaps(n):
    x, y = 1, 2
    for _ in range(n):
        x, y = y, x
        x, y = y, x + 0
    return x + y


total = 0
for _ in range(scaled(12)):
    total += unpack_tuples(100000) + unpack_lists(100000) + swaps(100000)
print("unpack", total)
