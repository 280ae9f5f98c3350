# Scaling: sorting an already sorted list of 10**5 items.
a = list(range(100000))
for _ in range(3):
    a = sorted(a)
print(a[0], a[-1], len(a))
