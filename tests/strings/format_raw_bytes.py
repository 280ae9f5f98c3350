# Formatting into a str template: bytes values and printed objects are
# copied raw or as their repr, and a result that is not UTF-8 raises
# UnicodeError instead of making a broken str; parts known to be text
# (str values, digits, encoded characters) keep the result valid.
cases = [
    lambda: "{:5}".format(b"\xff"),
    lambda: "{}".format(b"\xff"),
    lambda: "{:3}|".format(b"ab"),
    lambda: "%s" % b"\xff",
    lambda: "%r|%s" % (b"\xff", "é"),
    lambda: "%-4s|" % bytearray(b"\xe9"),
    lambda: "{!r:>9}".format(b"\xff"),
    lambda: "%c%c" % (233, 0x20ac),
    lambda: "{:c}{}".format(0x1F600, "€"),
    lambda: format(b"\xff", "5"),
    lambda: "%s" % memoryview(b"\xff"),
]
for c in cases:
    try:
        print(repr(c()))
    except Exception as e:
        print(type(e).__name__, e)
