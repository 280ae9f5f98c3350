# Sorting: random-looking, sorted, reversed, and with a key.
a = [(i * 7919) % 10007 for i in range(20000)]
b = sorted(a)
c = sorted(a, reverse=True)
d = sorted(b)
e = sorted(a, key=lambda x: -x)
print(b[0], b[-1], c[0], d[100], e[5], sum(b[:100]))
