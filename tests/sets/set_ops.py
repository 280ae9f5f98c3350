# set and frozenset: construction, operators, methods (printed sorted,
# because iteration order is table order).
s = {3, 1, 2}
print(sorted(s), len(s), 2 in s, 5 in s)
print(repr(set()), repr(frozenset()), repr(frozenset([1])), repr({1}))
a = {1, 2, 3}
b = {2, 3, 4}
print(sorted(a | b), sorted(a & b), sorted(a - b), sorted(a ^ b))
print({1, 2} < {1, 2, 3}, {1, 2} < {1, 2}, {1, 2} <= {1, 2}, {1, 2, 3} > {1}, {1} == frozenset([1]))
try:
    {1} < [1, 2]
except TypeError:
    print("TypeError")
print({1}.issubset([1, 2]), {1, 2}.issuperset([1]), {1}.isdisjoint([2, 3]), {1}.isdisjoint([1]))
print(type(frozenset([1]) & {1}).__name__, type(frozenset([1]) | {2}).__name__)
s = {1}
t = s
s |= {2}
print(s is t, sorted(s))
s &= {2, 5}
print(sorted(s))
s -= {2}
print(s, len(s))
s = {1}
s.symmetric_difference_update([2, 2])
print(sorted(s))
print(hash(frozenset([1, 2])) == hash(frozenset([2, 1])))
try:
    hash(set())
except TypeError:
    print("unhashable")
s = {1, 2, 3}
s.add(4)
s.discard(10)
s.remove(1)
try:
    s.remove(10)
except KeyError as e:
    print("KeyError", e.args)
print(sorted(s), sorted(s.copy()), sorted(s.union([9])), sorted(s.intersection([2, 3, 99])))
print(sorted(s.difference([2], [3])), sorted(s.symmetric_difference([4, 5])))
s.update([7], [8])
s.difference_update([7])
s.intersection_update([2, 3, 4, 8])
print(sorted(s))
x = s.pop()
print(x in (2, 3, 4, 8), len(s))
e = set()
try:
    e.pop()
except KeyError:
    print("pop KeyError")
s.clear()
print(s, bool(s), bool({0}))
f = frozenset("abc")
print(sorted(f), sorted(f.union("d")), "a" in f, f == frozenset("cba"))
try:
    f.add("z")
except AttributeError:
    print("frozenset has no add")
print(sorted({x * x for x in range(-3, 4)}))
print({1, 2} == {2, 1}, {1} != {1}, set([1, 1, 2]) == {1, 2})
