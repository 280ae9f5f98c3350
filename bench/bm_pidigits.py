# Digits of pi by the unbounded spigot over big integers.
import sys

# The work grows linearly with SCALE (the first argument; fractions for
# instruction counts).
SCALE = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0


def scaled(n):
    return max(1, round(n * SCALE))


def pi_digits(count):
    q, r, t, k, n, l = 1, 0, 1, 1, 3, 3
    digits = []
    while len(digits) < count:
        if 4 * q + r - t < n * t:
            digits.append(n)
            q, r, t, k, n, l = 10 * q, 10 * (r - n * t), t, k, (10 * (3 * q + r)) // t - 10 * n, l
        else:
            q, r, t, k, n, l = q * k, (2 * q + r) * l, t * l, k + 1, (q * (7 * k + 2) + r * l) // (t * l), l + 2
    return digits


total = 0
for _ in range(scaled(10)):
    d = pi_digits(1000)
    total += sum(d)
print("pidigits", total, "".join(str(x) for x in d[:20]))
