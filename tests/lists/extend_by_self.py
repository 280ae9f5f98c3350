# Containers extended by themselves take their items as they were before
# the call; copies of empty containers are empty.
import collections


class L(list):
    pass


class LI(list):
    def __iter__(self):
        return iter([0])


for make in (list, L, LI):
    l = make([1, 2])
    l.extend(l)
    print(make.__name__, list(l), len(l))
    if make is not LI:
        l += l
        print(make.__name__, len(l))

for items, maxlen in (([1, 2], 10), ([1, 2, 3], 4), ([], 3), ([1], 1)):
    d = collections.deque(items, maxlen)
    d.extend(d)
    print(list(d))

for s in (set(), frozenset(), {1, 2}, frozenset({3})):
    c = s.copy()
    print(type(c).__name__, sorted(c), c == s)
s = {1, 2, 3}
s.clear()
print(s.copy(), len(s.copy() | {4}))
