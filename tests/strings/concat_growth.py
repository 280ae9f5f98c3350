# Long strings built by repeated concatenation share a growing buffer; every
# value seen along the way must stay exactly what it was.

base = "a" * 300

# Siblings grown from the same string, and the string itself used afterwards.
s1 = base + "x"
s2 = base + "y"
s3 = s1 + "z"
s4 = s1 + "w"
print(len(base), base[-3:], s1[-3:], s2[-3:], s3[-3:], s4[-3:])
print(base == "a" * 300, s1 == "a" * 300 + "x", s3 == s1 + "z", s3 != s4)

# Values kept from a loop that appends, checked afterwards.
s = "b" * 256
kept = []
for i in range(200):
    s += str(i % 10)
    if i % 37 == 0:
        kept.append(s)
print([len(k) for k in kept], [k[-4:] for k in kept])
print(all(k == s[:len(k)] for k in kept), s.count("7"))

# Appending a string to itself, and text that holds zero characters.
t = "c" * 260
t += t
t += "\0" * 3
u = t + "\0d"
v = t + "e"
print(len(t), repr(t[-5:]), repr(u[-4:]), repr(v[-3:]))

# An older value handed to code that reads it as C text after it was grown.
n = "1" * 280
m = n + "2"
print(int(n) % 97, int(m) % 97, float("0." + n[:20] + "5") < 1.0)
print(n.encode()[:3], len(n.split("1")), n.startswith("11"), m.endswith("12"))

# Hashes of grown strings: dict keys, sets, equality with fresh copies.
d = {}
w = "k" * 300
for i in range(5):
    w += str(i)
    d[w] = i
print(sorted(d.values()), d["k" * 300 + "01234"], hash(w) == hash("k" * 300 + "01234"))
print(len({w, "k" * 300 + "01234", w[:-1]}))

# bytes grow the same way; str subclasses keep their own concatenation.
b = b"q" * 300
b1 = b + b"1"
b2 = b + b"2"
b1 += b"3"
print(len(b), b1[-3:], b2[-3:], b[-1:])


class S(str):
    pass


x = S("s" * 300)
y = x + "t"
z = x + "u"
print(type(y).__name__, y[-2:], z[-2:], len(x))
