# Sizes computed from user values that cannot fit the board's memory or a
# machine word raise cleanly instead of wrapping into a short allocation.

def attempt(text, fn):
    try:
        r = fn()
        print(text, "->", len(r))
    except (MemoryError, OverflowError) as e:
        print(text, "->", type(e).__name__)


attempt("[0, 0] * 2**29", lambda: [0, 0] * 2 ** 29)
attempt("[0] * 2**30", lambda: [0] * 2 ** 30)
attempt("[0, 0] * 2**31", lambda: [0, 0] * 2 ** 31)
attempt("(0, 0) * 2**29", lambda: (0, 0) * 2 ** 29)
attempt("[0] * 2**40", lambda: [0] * 2 ** 40)
a = [1, 2, 3]
try:
    a *= 2 ** 30
except (MemoryError, OverflowError) as e:
    print("a *= 2**30 ->", type(e).__name__)
print("a unchanged ->", a)
attempt("1 << 2**30 digits", lambda: str(1 << (2 ** 31 - 1)))
attempt("(1).to_bytes(2**30)", lambda: (1).to_bytes(2 ** 30, "big"))
attempt("len(range(-2*10**9, 2*10**9))", lambda: range(-2 * 10 ** 9, 2 * 10 ** 9))
print("iterate past the word limit ->", list(range(2147483640, 2147483647, 10)))
print("len of a long range ->", len(range(-2 * 10 ** 9, 2 * 10 ** 9, 2)))
print("last item of a long range ->", range(-2 * 10 ** 9, 2 * 10 ** 9)[-1])
