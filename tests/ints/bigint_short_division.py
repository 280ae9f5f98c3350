# Divisions whose quotient is a single digit or two: dividend and divisor of
# nearly the same length, with quotient estimates at their edges (divisors
# just above a power of two, dividends just below a multiple of the
# divisor, runs of ones), all sign combinations, //, % and divmod.

state = 987654


def rand_bits(n):
    global state
    v = 0
    for _ in range((n + 29) // 30):
        state = (state * 1103515245 + 12345) % 2147483648
        v = (v << 30) | (state >> 1)
    return v >> ((n + 29) // 30 * 30 - n)


M = (1 << 61) - 1
digest = 0
count = 0


def check(a, b):
    global digest, count
    for x, y in ((a, b), (-a, b), (a, -b), (-a, -b)):
        q, r = divmod(x, y)
        assert q == x // y and r == x % y
        assert q * y + r == x and (r == 0 or (r < 0) == (y < 0)) and abs(r) < abs(y)
        digest = (digest * 1000003 + q * 7 + r) % M
        count += 1


for bits in (33, 34, 47, 63, 64, 65, 95, 96, 97, 200, 1000, 3000):
    for extra in (0, 1, 15, 16, 17, 30, 31, 32, 33):
        for _ in range(3):
            b = rand_bits(bits) | (1 << (bits - 1))
            a = rand_bits(bits + extra) | (1 << (bits + extra - 1))
            check(a, b)
            # quotient estimates at their edges
            check(b * (1 << extra) - 1, b)
            check(b * rand_bits(extra + 1) + b - 1, b)
            check(a, (1 << (bits - 1)) + 1)
            check((1 << (bits + extra)) - 1, (1 << (bits - 1)) + rand_bits(5))
            check((1 << (bits + extra)) - 1, (1 << bits) - 1)

print(count, digest)
print(divmod(10 ** 40, 10 ** 39 + 7), divmod(-(10 ** 40), 10 ** 39 + 7))
print((2 ** 64 - 1) // (2 ** 32 + 1), (2 ** 96) % (2 ** 64 + 3))
