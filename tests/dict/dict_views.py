# keys / values / items views and OrderedDict.
from collections import OrderedDict

d = {1: "a", 2: "b", 3: "c"}
k, v, i = d.keys(), d.values(), d.items()
print(len(k), len(v), len(i), bool(k), bool({}.keys()))
print(sorted(k), sorted(v), sorted(i))
print(2 in k, 5 in k)
print({1: 2}.keys(), {1: 2}.values(), {1: 2}.items())
for kind in (k, i):
    try:
        hash(kind)
        print("hashable")
    except TypeError:
        print("TypeError")
print(type(hash(v)).__name__)
d[4] = "d"
print(len(k), sorted(k))  # views follow the dict

# OrderedDict keeps insertion order
o = OrderedDict()
for key in ["z", "a", "m", "b"]:
    o[key] = key.upper()
print(list(o), list(o.values()))
print(o)
print(o.popitem(), list(o))
o.move_to_end("z")
print(list(o))
o.move_to_end("m", last=False)
print(list(o))
o.move_to_end("a", False)
print(list(o))
try:
    o.move_to_end("nope")
except KeyError as e:
    print("KeyError", e.args)
o2 = OrderedDict([("a", 1), ("b", 2)])
o3 = OrderedDict([("b", 2), ("a", 1)])
print(o2 == o3, o2 == OrderedDict([("a", 1), ("b", 2)]), o2 == o2.copy())
print(type(o2.copy()).__name__, list(o2.copy().items()))
print(OrderedDict(x=1))
print(OrderedDict.fromkeys("abc", 0))
del o2["a"]
print(list(o2.items()), len(o2))
