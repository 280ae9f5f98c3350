# Long texts built in a buffer (join, formatting, repeated concatenation)
# compare, hash and look up alike however they were made, as keys of dicts
# and sets, and against bytes and JSON output.
import json

parts = ["p%d" % i for i in range(200)]
a = ",".join(parts)
b = "{}".format(a)
c = ""
for p in parts:
    c += p + ","
c = c[:-1]
d = "%s" % (a,)
print(len(a), a == b == c == d, hash(a) == hash(b) == hash(c) == hash(d))
table = {a: 1}
print(table.get(b), table.get(c), table.get(d), b in {c}, a in {a + ""}, {a, b, c, d} == {a})
print(a != a + "x", a < a + "x", a[:300] == c[:300], hash(a[:300]) == hash(c[:300]))
e = a.encode()
print(len(e), e == b.encode(), hash(e) == hash(c.encode()), e.decode() == a)
j = json.dumps({"k": parts})
print(len(j), j == json.dumps({"k": list(parts)}), hash(j) == hash(json.dumps({"k": parts})))
print(json.dumps(["plain", "q\"uote", "back\\slash", "tab\t", "nl\n", "x" * 70, ""]))
