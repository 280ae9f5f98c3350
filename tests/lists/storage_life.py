# Lists made at a known length (displays, slices, concatenations, repeats,
# copies) and then grown, shrunk, cleared, sorted and sliced into: every
# step checks the contents, so a list whose items moved is seen whole.

def made():
    base = list(range(10))
    return [
        ("display", lambda: [1, 2, 3]),
        ("empty", lambda: []),
        ("slice", lambda: base[2:7]),
        ("step slice", lambda: base[::3]),
        ("concat", lambda: base[:3] + base[5:]),
        ("repeat", lambda: [0, 1] * 5),
        ("copy", lambda: base.copy()),
        ("comprehension", lambda: [i * i for i in range(6)]),
        ("constructor", lambda: list(range(7))),
        ("sorted", lambda: sorted(base, reverse=True)),
    ]


def steps(l):
    out = []
    for i in range(40):
        l.append(i)
    out.append(sum(l))
    while len(l) > 2:
        l.pop()
    out.append(list(l))
    l.extend(l)
    out.append(list(l))
    l += [7, 8, 9] * 4
    l *= 2
    out.append(len(l))
    l[1:3] = list(range(20))
    out.append(l[:5])
    del l[2:6]
    out.append(len(l))
    l.insert(0, -1)
    l.sort()
    out.append(l[:4])
    l.clear()
    out.append(l)
    l.append("again")
    out.append(l)
    return out


for name, make in made():
    print(name, steps(make()))

# Shrinking a made list one pop at a time and growing it back.
l = list(range(100)) + []
for n in range(99, 3, -1):
    l.pop()
    assert l == list(range(n)), n
for i in range(4, 200):
    l.append(i)
print("pop/append", l == list(range(200)))

# A made list kept while its items are popped out: the popped objects stay
# valid, the list's slots do not keep them.
objs = [[i] for i in range(30)]
held = objs[:]
popped = [held.pop() for _ in range(25)]
print("popped", [p[0] for p in popped[:3]], held)

# Subclass of list: its own storage starts empty and grows.
class L(list):
    def extra(self):
        return len(self) * 2


s = L([1, 2]) + [3]
t = L(range(5))
t.append(5)
t[1:1] = [9, 9]
print(type(s).__name__, s, type(t).__name__, t, t.extra())

# Sorting a made list whose key function grows another made list.
side = [0]
items = [5, 3, 8, 1][:]
items.sort(key=lambda x: (side.append(x), x)[1])
print("sorted", items, sorted(set(side)))

# Items of a made list survive collections while it moves its storage.
import gc
keep = [str(i) * 3 for i in range(8)][:]
for i in range(8, 300):
    keep.append(str(i) * 3)
    if i % 50 == 0:
        gc.collect()
print("kept", keep[:3], keep[-1], len(keep))
