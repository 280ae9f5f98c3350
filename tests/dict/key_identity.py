# Keys equal across representations find each other in dicts and sets:
# small ints, big ints, floats and bools; interned and built strings; str
# subclasses with their own equality.
big = 2 ** 40
keys = [1, 1.0, True, 0, 0.0, False, big, float(big), -1, 2 ** 31 - 1, 2 ** 31, -(2 ** 31)]
d = {}
s = set()
for k in keys:
    d[k] = d.get(k, 0) + 1
    s.add(k)
print(sorted(d.items()), sorted(s))
print(2 ** 40 in d, (2 ** 20) * (2 ** 20) in s, 1 in {True}, 2 in {2.0: "x"})

parts = ["al", "pha"]
built = parts[0] + parts[1]
d = {"alpha": 1, "beta": 2}
print(d[built], built in d, "".join(["be", "ta"]) in d, {built} == {"alpha"})
d[built] = 3
print(len(d), d["alpha"])
# many built keys in a large table
big_d = {}
for i in range(600):
    big_d["k" + str(i)] = i
print(sum(big_d["k" + str(i)] for i in range(600)), "k599" in big_d, "k600" in big_d)


class Loose(str):
    def __eq__(self, other):
        return isinstance(other, str) and self.lower() == other.lower()

    def __hash__(self):
        return hash(self.lower())


d = {"abc": 1}
print(Loose("ABC") in d, d.get(Loose("ABC")))
s = {Loose("XyZ")}
print("xyz" in s, "other" in s)
# methods of built-in types looked up repeatedly, also through subclasses
class L(list):
    def append(self, x):
        list.append(self, x * 10)


for seq in ([], L()):
    for i in range(3):
        seq.append(i)
    print(type(seq).__name__, seq)
# membership in sets that hold other kinds of keys, and past deleted slots
s = {1.0, "x", 2 ** 40, "".join(["na", "me"])}
print(1 in s, True in s, "name" in s, "x" in s, 2 ** 40 in s, 3 in s)
s = set(range(20))
for i in range(0, 20, 2):
    s.discard(i)
print([i for i in range(25) if i in s], -1 in {-1}, -1 in {2 ** 32 - 1})
