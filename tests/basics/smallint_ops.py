# Small-integer operators and their overflow into big integers.

cases = [
    ("7 // -2", lambda: 7 // -2),
    ("7 % -2", lambda: 7 % -2),
    ("-7 // 2", lambda: -7 // 2),
    ("-7 % 2", lambda: -7 % 2),
    ("divmod(7, -2)", lambda: divmod(7, -2)),
    ("divmod(-7, 2)", lambda: divmod(-7, 2)),
    ("2 ** 10", lambda: 2 ** 10),
    ("2 ** 100", lambda: 2 ** 100),
    ("2 ** -1", lambda: 2 ** -1),
    ("(-2) >> 100", lambda: (-2) >> 100),
    ("1 << 40", lambda: 1 << 40),
    ("1 << -1", lambda: 1 << -1),
    ("1 >> -1", lambda: 1 >> -1),
    ("1 / 0", lambda: 1 / 0),
    ("1 % 0", lambda: 1 % 0),
    ("1 // 0", lambda: 1 // 0),
    ("divmod(1, 0)", lambda: divmod(1, 0)),
    ("1073741823 + 1", lambda: 1073741823 + 1),
    ("-1073741824 - 1", lambda: -1073741824 - 1),
    ("-(-1073741824)", lambda: -(-1073741824)),
    ("abs(-1073741824)", lambda: abs(-1073741824)),
    ("1073741823 * 1073741823", lambda: 1073741823 * 1073741823),
    ("-1073741824 // -1", lambda: -1073741824 // -1),
    ("~5", lambda: ~5),
    ("5 & 3, 5 | 3, 5 ^ 3", lambda: (5 & 3, 5 | 3, 5 ^ 3)),
    ("3 < 5 <= 5 > 1 >= 1", lambda: 3 < 5 <= 5 > 1 >= 1),
    ("10 / 4", lambda: 10 / 4),
    ("3 in 5", lambda: 3 in 5),
    ("1 + 'a'", lambda: 1 + 'a'),
    ("'a' * 3", lambda: 'a' * 3),
    ("3 * 'ab'", lambda: 3 * 'ab'),
]
for text, fn in cases:
    try:
        print(text, "->", fn())
    except Exception as e:
        print(text, "->", type(e).__name__)

# in-place forms
x = 5
x += 3; x -= 1; x *= 4; x //= 3; x %= 5; x **= 3; x <<= 2; x >>= 1; x |= 1; x ^= 3; x &= 14
print("in-place chain", x)

# loops with a running total stay exact across the small-int limit
t = 0
for i in range(1000):
    t += i * 1000000
print("total", t)
