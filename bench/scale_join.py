# Scaling: a 10**6-character string built from a list joined at the end.
parts = []
for i in range(1000000):
    parts.append("abcdefghij"[i % 10])
s = "".join(parts)
print(len(s), s[-3:], s.count("a"))
