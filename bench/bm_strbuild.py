# String building: += in a loop, join of pieces, %-formatting and format().
import sys

# The work grows linearly with SCALE (the first argument; fractions for
# instruction counts).
SCALE = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0


def scaled(n):
    return max(1, round(n * SCALE))


def concat(n):
    s = ""
    for i in range(n):
        s += "x"
        s += str(i % 10)
    return len(s)


def joined(n):
    parts = []
    for i in range(n):
        parts.append("item%d" % i)
    return len(",".join(parts))


def formatted(n):
    total = 0
    for i in range(n):
        total += len("{}: {:>8} {:.2f}".format("row", i, i / 7))
        total += len("%s=%05d" % ("k", i))
    return total


total = 0
total += concat(scaled(600000)) + joined(scaled(600000)) + formatted(scaled(300000))
print("strbuild", total)
