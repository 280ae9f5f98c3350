# dict construction, access, methods and errors.  Orders that depend on
# hashing are avoided: items are printed sorted.

def show(d):
    print(sorted(d.items(), key=repr))

def exc(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__)

# construction
show(dict())
show(dict(a=1, b=2))
show(dict([(1, 2), (3, 4)]))
show(dict({5: 6}, x=7))
show(dict(((i, i * i) for i in range(5))))
exc(lambda: dict([(1, 2, 3)]))
exc(lambda: dict([(1,)]))
exc(lambda: dict(1, 2))

# subscripts
d = {1: "one", "two": 2, (3, 4): [5]}
print(d[1], d["two"], d[(3, 4)])
d[1] = "uno"
print(d[1], len(d))
del d["two"]
print("two" in d, 1 in d, len(d))
exc(lambda: d["missing"])
try:
    d[[1]] = 2
except TypeError:
    print("unhashable TypeError")
try:
    del d["nope"]
except KeyError as e:
    print("KeyError", e.args)

# equal keys of different types are one key
e = {}
e[1] = "a"
e[1.0] = "b"
e[True] = "c"
print(len(e), e[1])
print({1: 2} == {1: 2.0}, {1: 2} == {1: 3}, {1: 2} == {2: 2}, {} == {}, {1: 2} == [1])

# get / setdefault / pop / popitem
d = {"k": 1}
print(d.get("k"), d.get("z"), d.get("z", 5))
print(d.setdefault("k", 9), d.setdefault("n", 7), d.setdefault("m"))
show_d = sorted((k, v) for k, v in d.items() if v is not None)
print(show_d, d["m"])
print(d.pop("k"), d.pop("zz", "dflt"), "k" in d)
exc(lambda: d.pop("zz"))
n = len(d)
item = d.popitem()
print(type(item).__name__, len(item), len(d) == n - 1)
exc(lambda: {}.popitem())

# update
d = {1: 1}
d.update({2: 2})
d.update([(3, 3)], four=4)
d.update(five=5)
d.update(d)
show_d = sorted(d.items(), key=lambda kv: str(kv[0]))
print(show_d)
exc(lambda: d.update([(1, 2, 3)]))
exc(lambda: d.update([[1]]))

# copy, clear, fromkeys
c = d.copy()
c[100] = 100
print(len(d), len(c), 100 in d)
c.clear()
print(len(c), c)
show(dict.fromkeys([1, 2, 3]))
show(dict.fromkeys(range(4), "v"))
show(dict.fromkeys(""))

# union operators
a = {1: "a", 2: "b"}
b = {2: "B", 3: "C"}
show(a | b)
a |= b
show(a)
a |= [(9, 9)]
show(a)

# truth, len, iteration yields keys
print(bool({}), bool({0: 0}), len({1: 1, 2: 2}))
print(sorted({3: 0, 1: 0, 2: 0}))
print(sorted(list(iter({"x": 1, "y": 2}))))

# many keys: growth keeps everything
big = {}
for i in range(300):
    big[i] = i * 2
for i in range(0, 300, 3):
    del big[i]
ok = all(big[i] == i * 2 for i in range(300) if i % 3)
print(len(big), ok, 0 in big, 1 in big)
for i in range(0, 300, 3):
    big[i] = -i
print(len(big), big[297], big[298])

# string keys: interned and built at run time find each other
s = "".join(["ke", "y1"])
d = {"key1": 1}
print(d[s], s in d)
d[s] = 2
print(len(d), d["key1"])

# printing with one entry (order-independent)
print({1: "a"}, {"k": [1, (2,)]}, {})
print(repr({None: True}), str({1.5: b"x"}))
