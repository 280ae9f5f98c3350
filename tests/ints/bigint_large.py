# Big-integer arithmetic on operands of up to a few thousand bits, sized to
# cross the split into half-size products (once and twice), the long
# division's correction steps and the chunked text conversion.  Each result
# is folded into a digest; the generator is part of the script so both
# interpreters see the same operands.

state = 987654321


def rand_bits(n):
    global state
    v = 0
    for _ in range((n + 29) // 30):
        state = (state * 1103515245 + 12345) % 2147483648
        v = (v << 30) | (state >> 1)
    return v >> ((n + 29) // 30 * 30 - n)


def operand(max_bits):
    n = rand_bits(16) % max_bits + 1
    kind = rand_bits(3)
    if kind == 0:
        v = (1 << n) - 1  # all ones: every carry and borrow runs through
    elif kind == 1:
        v = 1 << n  # one bit: quotient estimates at their limits
    elif kind == 2:
        # a top digit of ones over random bits, which makes the estimate
        # of a quotient digit one or two too large
        v = (((1 << 40) - 1) << n) | rand_bits(n)
    else:
        v = rand_bits(n) | (1 << (n - 1))
    return -v if rand_bits(1) else v


M = (1 << 61) - 1


def fold(digest, v):
    return (digest * 1000003 + v) % M


checks = [
    ("mul", 6000, lambda a, b: a * b),
    ("mul-square", 9000, lambda a, b: a * a - b * b),
    ("mul-uneven", 6000, lambda a, b: a * (b >> (abs(b).bit_length() * 3 // 4))),
    ("add-sub", 4000, lambda a, b: (a + b) * 3 - (a - b)),
    ("floordiv", 6000, lambda a, b: (a * b + b // 3) // b),
    ("mod", 6000, lambda a, b: (a * a) % b),
    ("divmod", 5000, lambda a, b: divmod(a, b)[0] ^ divmod(a, b)[1]),
    ("divmod-small", 4000, lambda a, b: divmod(a, b % 1000003 + 1)[1] + a // (b % 97 - 48 or 1)),
    ("bitwise", 3000, lambda a, b: (a & b) + (a | b) * 5 + (a ^ b) * 7 + (~a & b)),
    ("shift", 3000, lambda a, b: (a << (abs(b) % 300)) + (a >> (abs(b) % 700))),
    ("pow", 400, lambda a, b: a ** (abs(b) % 23)),
    ("text", 3000, lambda a, b: int(str(a)) - a + len(str(b)) + int(hex(b), 16) - b + len(bin(a))),
    ("bytes", 3000, lambda a, b: int.from_bytes(abs(a).to_bytes((abs(a).bit_length() + 7) // 8, "big"), "big")
        + int.from_bytes(a.to_bytes(abs(a).bit_length() // 8 + 1, "little", signed=True) + b"\x00", "little")),
    ("compare", 3000, lambda a, b: (a < b) + 2 * (a == b) + 4 * (a > b) + 8 * (a < float(1 << 100)) + 16 * (a == a + 0)),
]
for name, bits, fn in checks:
    digest = 0
    for i in range(40):
        a = operand(bits)
        b = operand(bits)
        digest = fold(digest, fn(a, b))
    print(name, digest)

# divisors of exactly one, two and three digits of either digit width,
# and quotients of one digit
for bits in (15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65):
    d = (1 << bits) - 1
    n = d * d * d + d - 1
    print(bits, n // d, n % d, (-n) // d, (-n) % d, n // (d + 2), divmod(n, -d - 1))

# str of a number with about 4000 digits, and back
x = 7 ** 4700
s = str(x)
print(len(s), s[:30], s[-30:], int(s) == x)
