# Compile-time constants: const() names, private constants that create no
# variable, errno attributes, and folded arithmetic (what folds and what is
# left to run time).
X = const(10)
_Y = const(20)
S = const("text")
T = const((1, 2))
print(X + 1, _Y * 2, S, T)
print("X" in globals(), "_Y" in globals())
def uses():
    return X, _Y
print(uses())

import errno
print(errno.ENOENT, errno.EEXIST)
errno = None
print(errno.ENOENT)

print(1 << 100, 2 ** -1, 7 // 2, -7 % 3, (2 + 3) * 4 - 1, 0x10 | 1, 6 ^ 3 & 5, -(-3), +4, ~5)
print(1.5 * 2, 10 / 4, 2 ** 0.5 > 1.41)
for expr in ["1 / 0", "1 << -1", "~1.5", "1 @ 2"]:
    try:
        print(expr, eval(expr))
    except Exception as e:
        print(expr, type(e).__name__)
x = 3
print(0 or x, 1 and x, not 0, not 1, x if 1 else 0, [] or "empty")
