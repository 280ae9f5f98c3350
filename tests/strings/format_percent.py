# The % operator on str and bytes templates.

def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print("UnicodeError" if isinstance(e, UnicodeError) else type(e).__name__)

cases = [
    ("%s", "x"), ("%s and %s", ("a", "b")), ("%5.2f", 3.14159), ("%-5d|", 3), ("%-05d|", 3), ("%0-5d|", -3), ("%05d", -42),
    ("%#x", 255), ("%#X", 255), ("%#o", 8), ("%o", 8), ("%x", -255), ("%c", 65), ("%c", "z"),
    ("%d%%", 50), ("%i", 7), ("%u", 7), ("%d", 3.99), ("%d", -3.99), ("%d", True), ("%+d", 5), ("% d", 5),
    ("%+d", -5), ("%.3d", 7), ("%8.3d|", -7), ("%-8.3d|", 7), ("%08.3d|", 7), ("%*d", (5, 42)), ("%-*d|", (4, 1)),
    ("%.*f", (2, 1.5)), ("%r", "a'b"), ("%s", [1, "a"]), ("%10s|", "right"), ("%-10s|", "left"), ("%.2s", "abcdef"),
    ("%5.1s|", "xyz"), ("%(a)s-%(b)d", {"a": "A", "b": 2, "c": 3}), ("%(a)s %(a)r", {"a": "q"}), ("%s", ("one",)),
    ("%e", 1.5), ("%E", 1.5), ("%g", 0.5), ("%G", 2.5), ("%f", 1.0), ("%x", 0), ("%5s|", ""),
    ("%s", {"k": 1}), ("%d", 12345678901234567890), ("%x", 2 ** 70), ("%s %s", (1, None)), ("%%", ()), ("no args", ()),
    ("%3c|", 66), ("%-3c|", "y"), ("%.0s|", "gone"), ("%s", b"raw"), ("%r", b"raw"),
]
for tmpl, v in cases:
    t(lambda: tmpl % v)

# errors
errors = [
    ("%s and %s", ("a",)), ("%s", ("a", "b", "c")), ("%", 1), ("abc %", 1), ("%(a", {"a": 1}), ("%(a)s", 1),
    ("%(zz)s", {"a": 1}), ("%c", "ab"), ("%c", 1.5), ("%d", "x"), ("%f", "x"), ("%y", 1), ("%*d", ()), ("%.*d", (1,)),
    ("%s", ()), ("%5", 1), ("%x", 1.5), ("hello", 5),
]
for tmpl, v in errors:
    t(lambda: tmpl % v)

# bytes templates give bytes; %s of a bytes value is its raw data
print(b"%s-%d" % (b"ab", 5), b"%c%c" % (65, b"B"), b"%5s|" % b"x", b"%x" % 255, b"%%" % ())

# a str template formats characters, not bytes
print("%c" % 233, "%c" % 0x20ac, "%.2s|" % "\u00e9\u20acz", "%3s|" % "\u00e9", "%-3c|" % 233, "[%5.1s]" % "\u20ac\u20ac")
print(b"%c" % 233 == b"\xe9")
t(lambda: "%c" % -1)
t(lambda: "%c" % 0x110000)
