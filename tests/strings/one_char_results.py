# One-character results built at run time (conversions, slices, pieces,
# formatting, concatenation) behave as any other string: equal and hashing
# alike with the literal, usable as keys, kept across collections.
import gc

bad = []
for c in range(128):
    lit = chr(c)
    built = [("x" + lit)[1:], "%s" % lit, "{}".format(lit), ("" + lit + "y")[:1], (lit * 3)[1:2], (lit + "ab").rpartition("ab")[0]]
    for b in built:
        if b != lit or hash(b) != hash(lit) or len(b) != 1 or ord(b) != c or {b: c}.get(lit) != c or lit not in {b}:
            bad.append((c, b))
print("mismatches", bad)

digits = [str(i % 10) for i in range(25)]
gc.collect()
print(digits, "".join(digits), [d * 2 for d in digits[:10]], sorted(set(digits)))
s = ""
for i in range(400):
    s += "x"
    s += str(i % 10)
print(len(s), s[:12], s[-12:], s.count("7"))
print(sorted({str(i): i for i in range(10)}.items()), "-".join(str(i) for i in range(10)).split("-"))
print(str(5).encode(), bytes(str(5), "utf-8"), str(7).upper(), str(1) + str(2), str(4) * 3)
