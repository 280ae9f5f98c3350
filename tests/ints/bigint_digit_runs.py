# Carries and borrows that run the whole length of a number, for every
# length from one to seventeen 32-bit digits (so every count of leftover
# digits beside blocks of four), through addition, subtraction, one-digit
# and many-digit multiplication and division.  Results are folded into a
# digest per length so the output stays short.

M = (1 << 61) - 1


def digest(values):
    h = 0
    for v in values:
        h = (h * 1000003 + v) % M
        h = (h * 1000003 + (1 if v < 0 else 0)) % M
    return h


multipliers = [1, 2, 3, 10, 0xFFFF, 0x10001, 0x7FFFFFFF, 0xFFFFFFFF, 0x100000001, -7, -0xFFFFFFFF]
for n in range(1, 18):
    ones = (1 << (32 * n)) - 1          # every digit all ones
    top = 1 << (32 * n)                 # one digit beyond
    alt = int("A5" * (4 * n), 16)       # alternating bits in every digit
    res = []
    for a in (ones, alt, -ones, top, top - alt):
        for b in (1, ones, alt, -alt, top - 1, 1 << (32 * n - 1)):
            res += [a + b, a - b, b - a, a * b]
            if b:
                res += [a // b, a % b, (a * 7 + 3) // b, (a * a + 1) % b]
        for m in multipliers:
            p = a * m
            res += [p, p + a, p - a, p // m, p % m, (p + 1) // m, (p - 1) % m, a * m * m]
            assert p // m == a and p % m == 0
    # a quotient of one digit with a remainder just below the divisor
    for q in (1, 2, 0x7FFFFFFF, 0xFFFFFFFF):
        d = alt | 1
        u = d * q + d - 1
        assert u // d == q and u % d == d - 1, (n, q)
        assert (-u) // d == -q - 1 and (-u) % d == 1, (n, q)
    print(n, digest(res))
