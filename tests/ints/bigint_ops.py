# Operators on integers beyond the small-int range, and the boundary where
# results move between small and big representations.

big = 10 ** 20
cases = [
    ("floor division signs", lambda: (7 // -2, -7 // 2, 7 % -2, -7 % 2, 0 // -5)),
    ("big floor division signs", lambda: (big // -3, -big // 3, big % -3, -big % 3, 0 // -big)),
    ("big divmod", lambda: (divmod(big, 7), divmod(-big, 7), divmod(big, -big - 1))),
    ("around 2**30", lambda: (1 << 30, 1 << 29, (1 << 30) - 1, -(1 << 30), -(-(1 << 30)))),
    ("around 2**31", lambda: ((-1) << 31, (-1) << 32, 2 ** 31 - 1, -(2 ** 31), 1 << 31)),
    ("right shifts", lambda: (-1 >> 100, -(2 ** 40) >> 1, -(2 ** 40) >> 41, (2 ** 70 + 1) >> 3, -5 >> 1)),
    ("negative bitwise", lambda: (-5 & 3, -5 | 3, -5 ^ 3, -(2 ** 40) & 3, -(2 ** 40) | 3, -(2 ** 40) ^ -3)),
    ("big bitwise", lambda: ((2 ** 70 - 1) & -(2 ** 35), (2 ** 70) | -1, ~(2 ** 70), ~-(2 ** 70))),
    ("powers", lambda: (2 ** 100, 0 ** 0, (-3) ** 41, 7 ** 0, (-2) ** 31, 10 ** 30)),
    ("mixed sizes", lambda: (big + 1 - big, big * big // big, big - big, -big + big)),
    ("comparisons", lambda: (big > 1, -big < -1, big == 10 ** 20, big != big + 1, 2 ** 64 >= 2 ** 64)),
    ("multiplication overflow", lambda: (65536 * 65536, 1073741823 * 1073741823, -46341 * 46341)),
    ("huge / huge", lambda: 10 ** 40 / 10 ** 39),
    ("true division", lambda: (2 ** 40 / 2 ** 38, -big / big, 1 / 4)),
    ("negative shift", lambda: 1 << -1),
    ("big negative shift", lambda: big >> -1),
    ("big zero division", lambda: big // 0),
    ("big zero modulo", lambda: big % 0),
    ("big zero true division", lambda: big / 0),
    ("shift by a big count", lambda: 1 << big),
    ("abs and negation", lambda: (abs(-big), -(-big), +big, abs(-(2 ** 30)))),
    ("int with float", lambda: (2 ** 31 == 2.0 ** 31, 2 ** 40 < 2.0 ** 41, 3 + 0.5, 2 ** 100 > 1.5)),
    ("bool operands", lambda: (big + True, big * False, True + 2 ** 40)),
    ("repetition by int", lambda: ("ab" * 3, 2 * [0], (1, 2) * 2)),
    ("hash of equal numbers", lambda: (hash(2 ** 31) == hash(2.0 ** 31), hash(-(2 ** 30)) == hash(-1073741824),
                                       hash(2 ** 40) == hash(2.0 ** 40))),
    ("int in containers", lambda: (2 ** 40 in {2 ** 40: 1}, {1: 'a'}[2 ** 64 // 2 ** 64], [1, 2][2 ** 40 // 2 ** 40])),
    ("huge text", lambda: len(str(7 ** 1000))),
    ("digit sum", lambda: sum(int(c) for c in str(2 ** 1000))),
]
for text, fn in cases:
    try:
        print(text, "->", fn())
    except Exception as e:
        print(text, "->", type(e).__name__)
