# Formatting results of every length around the size where the result
# buffer moves to the heap, with multi-byte characters across that point,
# nested format fields and printed objects.


class Shown:
    def __init__(self, n):
        self.n = n

    def __str__(self):
        return "<" + "s" * self.n + ">"

    def __repr__(self):
        return "R" * self.n


for n in range(40, 58):
    a = "a" * n
    results = [
        "%s" % a,
        "%s|%d" % (a, n),
        "{}|{}".format(a, n),
        "{:>{}}".format("x", n),
        "%-*s." % (n, "é"),
        f"{a}é{n}",
        "%s" % Shown(n),
        "%r" % Shown(n),
        "{!r:>60}".format(Shown(n)),
        format(a, "<" + str(n + 3)),
        "é" * (n // 2) + "%d" % n,
        ("%s" % ("ü" * n))[-3:],
        "%05d%s" % (n, "€" * (n // 3)),
    ]
    print(n, [len(r) for r in results], results[5][-6:], results[10][-4:], results[12][-3:], hash(results[0]) == hash(a))
print("%s and %s" % ("x" * 200, "y" * 3)[-12:])
print("{0}{0}{0}".format("z" * 30)[-5:], len("{0}{0}{0}".format("z" * 30)))
try:
    "%d %d" % (1,)
except TypeError:
    print("TypeError")
try:
    "{} {} {}".format("a" * 50, 2)
except IndexError:
    print("IndexError")
