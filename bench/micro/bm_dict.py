# Dict-heavy work: counting and lookups with str and int keys.
d = {}
for i in range(20000):
    k = "k" + str(i % 5000)
    d[k] = d.get(k, 0) + i
t = 0
for i in range(5000):
    t += d["k" + str(i)]
m = {}
for i in range(20000):
    m[i * 7 % 10007] = i
print(len(d), t, len(m), sum(m.values()) % 100003)
