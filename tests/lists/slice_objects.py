# Slices of lists, tuples, strings and bytes, and of subclasses that see
# the slice object itself: one that keeps it must get a real, lasting slice.

kept = []


class Keeper(list):
    def __getitem__(self, index):
        kept.append(index)
        return list(self)[index]

    def __setitem__(self, index, value):
        kept.append(index)
        items = list(self)
        items[index] = value
        self.clear()
        self.extend(items)


k = Keeper([0, 1, 2, 3, 4, 5])
print(k[1:3], k[::2], k[4:1:-1])
k[0:2] = [9, 9, 9]
print(k)
garbage = [[i] * 3 for i in range(50)]
print(kept, [(s.start, s.stop, s.step) for s in kept])


class TupleKeeper(tuple):
    def __getitem__(self, index):
        kept.append(index)
        return tuple(self)[index]


kept.clear()
t = TupleKeeper((1, 2, 3, 4))
print(t[1:], t[:-1], kept)

l = list(range(10))
n = 3
print(l[n:], l[:n], l[n:n + 4], l[-n:], l[n::-1], l[::-n], l[n:1], l[100:], l[-100:2])
l[:n + 1] = l[n::-1]
print(l)
l[n:n] = ["a", "b"]
print(l)
del l[n:n + 2]
print(l)
l[2:5] = []
print(l)
l[:] = l
print(l)
l[1:3] = l
print(l)
tu = tuple(range(8))
print(tu[n:], tu[:n], tu[n:-1], tu[-2:], tu[5:2])
s = "hello world"
b = b"hello world"
print(s[n:], s[:n], s[n:n + 4], s[-n:], s[20:], b[n:], b[:n], b[-n:])
big = 2 ** 40
print(l[-big:big], s[-big:big], tu[1:big])
for bad in (1.5, "x", None):
    try:
        print(l[bad:2])
    except TypeError as e:
        print("TypeError")
for seq in (s, b, l, tu):
    for index in (big, -big):
        try:
            print(seq[index])
        except IndexError:
            print("IndexError")

# every combination of small bounds and steps, reading and (step 1) writing
vals = [None, 0, 1, 2, 5, 8, 9, 100, -1, -2, -7, -8, -9, -100]
steps = [None, 1, 2, 3, -1, -2, -3, 7, -7, 100, -100]
total = 0
checks = []
for n in (0, 1, 2, 5, 8):
    base = list(range(n))
    for a in vals:
        for b in vals:
            for c in steps:
                got = base[a:b:c]
                total += len(got)
                checks.append(sum(got) * 31 + len(got))
            w = list(base)
            w[a:b] = ["x", "y"]
            checks.append(len(w) * 7 + w.index("x"))
print("slices", total, sum(checks), checks[::211])
