# Operands near the edges of 32- and 64-bit words, of both signs, through
# every arithmetic, bitwise and comparison operator: results that just fit
# a word, just leave it, or come back to a small int.

edges = []
for e in (30, 31, 32, 33, 62, 63, 64, 65):
    for d in (-1, 0, 1):
        edges += [(1 << e) + d, -((1 << e) + d)]
edges += [0, 1, -1, 3, -7, 12345, 0x3FFFFFFF, -0x40000000, 1103515245 * 0x3FFFFFFF]

M = (1 << 61) - 1
h = 0
n = 0
for a in edges:
    for b in edges:
        res = [a + b, a - b, a * b, a & b, a | b, a ^ b, a < b, a <= b, a == b, a != b, a > b, a >= b]
        if b:
            res += [a // b, a % b]
        for r in res:
            h = (h * 1000003 + int(r) % M + (r < 0)) % M
            n += 1
print(n, h)
# the same values through a generator's arithmetic, as a pseudo-random
# sequence would use them
s = 42
for _ in range(1000):
    s = (s * 1103515245 + 12345) & 0x3FFFFFFF
    t = (s * s - (s << 20)) // 7 % (1 << 62)
print(s, t, (s * 1103515245) >> 3, -(s * 1103515245) // 1000, -(s * 1103515245) % 1000)
