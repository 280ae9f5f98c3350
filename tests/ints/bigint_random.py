# Big-integer arithmetic on pseudo-random operands of many sizes, checked
# by a digest of every result (the generator is part of the script, so the
# reference interpreter sees the same operands).

state = 12345


def rand_bits(n):
    global state
    v = 0
    for _ in range((n + 29) // 30):
        state = (state * 1103515245 + 12345) % 2147483648
        v = (v << 30) | (state >> 1)
    return v >> ((n + 29) // 30 * 30 - n)


def operand():
    n = rand_bits(4) * 13 + rand_bits(3)
    v = rand_bits(n) if n else rand_bits(2)
    if rand_bits(2) == 0:
        v = (1 << n) - 1  # long runs of ones stress the carries
    return -v if rand_bits(1) else v


M = (1 << 61) - 1
ops = [
    ("+", lambda a, b: a + b),
    ("-", lambda a, b: a - b),
    ("*", lambda a, b: a * b),
    ("//", lambda a, b: a // b),
    ("%", lambda a, b: a % b),
    ("divmod", lambda a, b: divmod(a, b)[0] * 3 + divmod(a, b)[1]),
    ("&", lambda a, b: a & b),
    ("|", lambda a, b: a | b),
    ("^", lambda a, b: a ^ b),
    ("<<", lambda a, b: a << (abs(b) % 97)),
    (">>", lambda a, b: a >> (abs(b) % 211)),
    ("**", lambda a, b: a ** (abs(b) % 9)),
    ("cmp", lambda a, b: (a < b) * 4 + (a == b) * 2 + (a > b)),
    ("str", lambda a, b: int(str(a)) - a + len(str(b))),
    ("hex", lambda a, b: int(hex(a), 16) - a + len(hex(b))),
    ("bytes", lambda a, b: int.from_bytes(abs(a).to_bytes((abs(a).bit_length() + 7) // 8, "little"), "little")),
]
for name, fn in ops:
    digest = 0
    last = None
    for i in range(150):
        a = operand()
        b = operand()
        if name in ("//", "%", "divmod") and b == 0:
            b = 7
        last = fn(a, b)
        digest = (digest * 31 + last) % M
    print(name, digest, str(last)[:40])
