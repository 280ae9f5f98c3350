# repr/str of single-precision floats and the % formats.  The texts are
# this system's own: the shortest text that reads back as the stored float.

values = [0.1, 1.5, -0.0, 0.0, 1e15, 1e16, 0.0001, 0.00001, 3.14159265,
          1.0000001, 1048577, 4194303, 123456.7, 1e-10, 1e38, 2.0 ** 31,
          float("inf"), float("-inf"), float("nan"), 100.0, 1 / 3, 2 / 3]
for v in values:
    print(repr(float(v)), str(float(v)))

for fmt, v in [("%.9f", 0.1), ("%e", 0.0), ("%.0e", 5.0), ("%g", 100000.0),
               ("%g", 1000000.0), ("%f", 1.5), ("%.3f", -2.0), ("%10.2f", 3.25), ("%-8.1f|", 2.5),
               ("%+.1f", 1.0), ("% .1f", 1.0), ("%E", 12345.678), ("%G", 1e-5), ("%.1f%%", 50.0)]:
    print(fmt, fmt % v)

print([1.5, 2.0], (0.5,), {"a": 0.25})
print(float(2 ** 20), float(2 ** 20 + 1), float(2 ** 22 - 1))
print(hash(2.5) == hash(2), hash(2.0) == hash(2), hash(-3.0) == hash(-3))
print(hash(2 ** 31) == hash(2.0 ** 31), hash(-2 ** 40) == hash(-2.0 ** 40), hash(float("nan")))
