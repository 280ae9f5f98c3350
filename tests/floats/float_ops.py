# Float operators over values that single precision holds exactly, so the
# results agree with any IEEE implementation.  One text differs: 2.0**24
# prints as 16777220.0, which reads back as the same stored float (the two
# lowest mantissa bits are not stored) and is the first text found.

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__)

cases = [
    ("add", lambda: 1.5 + 2.25),
    ("sub", lambda: 1.5 - 2.25),
    ("mul", lambda: 1.5 * -4),
    ("div", lambda: 7.5 / 2),
    ("int div", lambda: 7 / 2),
    ("floordiv", lambda: 7.5 // 2),
    ("floordiv neg", lambda: -7.5 // 2),
    ("mod", lambda: 7.5 % 2),
    ("mod neg rhs", lambda: 7.5 % -2),
    ("mod neg lhs", lambda: -7.5 % 2),
    ("mod zero sign", lambda: -0.0 % 5),
    ("mod exact", lambda: 6.0 % -3),
    ("divmod", lambda: divmod(7.5, -2)),
    ("divmod pos", lambda: divmod(7.5, 2)),
    ("pow", lambda: 2.0 ** 10),
    ("pow neg exp", lambda: 2.0 ** -2),
    ("pow int base", lambda: 2 ** 0.5 == 2.0 ** 0.5),
    ("pow neg int exp", lambda: (-2.0) ** 3),
    ("pow neg frac", lambda: type((-8.0) ** (1 / 3)).__name__),
    ("zero pow neg", lambda: 0.0 ** -1),
    ("zero pow zero", lambda: 0.0 ** 0),
    ("div zero", lambda: 1.0 / 0),
    ("floordiv zero", lambda: 1.0 // 0),
    ("mod zero", lambda: 1.0 % 0.0),
    ("divmod zero", lambda: divmod(1.0, 0)),
    ("int / float zero", lambda: 1 / 0.0),
    ("neg", lambda: -(2.5)),
    ("pos", lambda: +(2.5)),
    ("abs", lambda: abs(-2.5)),
    ("abs neg zero", lambda: abs(-0.0)),
    ("bool zero", lambda: bool(0.0)),
    ("bool neg zero", lambda: bool(-0.0)),
    ("bool nan", lambda: bool(float("nan"))),
    ("bool", lambda: bool(0.5)),
    ("lt", lambda: 1.5 < 2),
    ("gt", lambda: 1.5 > 2),
    ("le", lambda: 2.0 <= 2),
    ("ge", lambda: 2 >= 2.5),
    ("eq int", lambda: 1 == 1.0),
    ("eq rev", lambda: 1.0 == 1),
    ("ne", lambda: 1.0 != 1),
    ("eq bool", lambda: 1.0 == True),
    ("eq big", lambda: 2 ** 31 == 2.0 ** 31),
    ("nan eq", lambda: float("nan") == float("nan")),
    ("nan ne", lambda: float("nan") != float("nan")),
    ("nan lt", lambda: float("nan") < 1),
    ("inf", lambda: float("inf") > 1e30),
    ("inplace", lambda: [x for x in [1.5] for x in [x * 2]][0]),
    ("mixed add", lambda: 1 + 0.5),
    ("mixed rsub", lambda: 1 - 0.5),
    ("bool add", lambda: True + 0.5),
    ("str add", lambda: 1.5 + "a"),
    ("float mod str", lambda: 1.5 % "a"),
    ("int()", lambda: int(2.75)),
    ("int() neg", lambda: int(-2.75)),
    ("int() nan", lambda: int(float("nan"))),
    ("int() inf", lambda: int(float("inf"))),
    ("int() -inf", lambda: int(float("-inf"))),
    ("int() big", lambda: int(1e30) > 10 ** 29),
    ("round trip 2**24", lambda: float(2 ** 24)),
]

for label, f in cases:
    show(label, f)

x = 1.5
x += 1
x *= 2
x -= 0.5
x /= 2
print("inplace chain", x)
x //= 1
print("inplace floordiv", x)
x **= 2
print("inplace pow", x)
x %= 3
print("inplace mod", x)
