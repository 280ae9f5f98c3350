# List-heavy work: building, slicing, comprehension, reversal.
a = [i * 3 % 1009 for i in range(30000)]
b = a[::2] + a[1::2]
c = [x for x in b if x % 3]
c.reverse()
s = 0
for x in c[:10000]:
    s += x
print(len(a), len(b), len(c), s)
