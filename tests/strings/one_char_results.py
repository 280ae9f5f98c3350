# Short results built at run time (one character, two-digit numbers) from
# conversions, slices, pieces and formatting behave as any other string:
# equal and hashing alike with the interned text of a literal, usable as
# keys, kept across collections.  The built forms are made before any
# literal of the same text exists, so they are not interned ones.
import gc

codes = list(range(128))
numbers = list(range(10, 100))
built = []
for c in codes:
    built.append(["%c" % c, ("x" + "%c" % c)[1:], ("%c" % c) * 3 and ("%c" % c * 3)[1:2]])
for n in numbers:
    built.append([str(n), "%d" % n, "{}".format(n), ("x%d" % n)[1:], ("%dy" % n)[:2], str(n * 10)[:2]])
hashes = [[hash(b) for b in group] for group in built]
table = {}
for group in built:
    table[group[0]] = len(table)
gc.collect()

# Now the same texts as literals (compiled, so interned).
literals = [eval(repr(group[0])) for group in built]
bad = []
for i, group in enumerate(built):
    lit = literals[i]
    for j, b in enumerate(group):
        if b != lit or lit != b or hash(lit) != hashes[i][j] or len(b) != len(lit) or table.get(lit) != i:
            bad.append((i, j, b))
print("mismatches", bad)

digits = [str(i % 10) for i in range(25)]
print(digits, "".join(digits), [d * 2 for d in digits[:10]], sorted(set(digits)))
s = ""
for i in range(400):
    s += "x"
    s += str(i % 10)
print(len(s), s[:12], s[-12:], s.count("7"))
print(sorted({str(i): i for i in range(100)}.items())[:12], "-".join(str(i) for i in range(20)).split("-"))
print(str(5).encode(), bytes(str(55), "utf-8"), str(7).upper(), str(1) + str(2), str(4) * 3, str(42) < str(5), int(str(73)) + 1)
