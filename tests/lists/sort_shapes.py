# Sorting inputs of many sizes and shapes (random, sorted, reversed, runs,
# organ pipe), with and without keys and reverse; stability is visible in
# the digest because equal keys carry their original positions.

state = 7


def rand():
    global state
    state = (state * 1103515245 + 12345) % 2147483648
    return state >> 16


def digest(items):
    d = 0
    for k, p in enumerate(items):
        v = p if isinstance(p, int) else p[0] * 10007 + p[1]
        d = (d * 31 + v * (k + 1)) % 1000000007
    return d


def first_key(p):
    return p[0]


for n in (0, 1, 2, 3, 15, 16, 17, 31, 33, 100, 257, 1000):
    row = []
    for shape in range(5):
        if shape == 0:
            a = [rand() % 10 for _ in range(n)]
        elif shape == 1:
            a = list(range(n))
        elif shape == 2:
            a = list(range(n, 0, -1))
        elif shape == 3:
            a = [(i // 7) if i % 50 else -i for i in range(n)]
        else:
            a = list(range(n // 2)) + list(range(n // 2, 0, -1)) + [rand() % 5 for _ in range(n % 40)]
        pairs = [(v, i) for i, v in enumerate(a)]
        b = list(pairs)
        b.sort(key=first_key)
        c = list(pairs)
        c.sort(key=first_key, reverse=True)
        d = list(a)
        d.sort()
        e = list(a)
        e.sort(reverse=True)
        row.append((digest(b), digest(c), digest(d), digest(e)))
    print(n, row)
