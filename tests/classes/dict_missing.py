# dict subclasses answer missing keys through __missing__.
class Default(dict):
    def __missing__(self, key):
        self[key] = v = len(key)
        return v
d = Default(a=1)
print(d["a"], d["xyz"], d["xyz"], sorted(d.items()), d.get("q"), "q" in d)
class Plain(dict):
    pass
try:
    Plain()["nope"]
except KeyError as e:
    print("KeyError")
class Counter(dict):
    def __missing__(self, k):
        return 0
c = Counter()
for ch in "hello":
    c[ch] = c[ch] + 1
print(sorted(c.items()))
