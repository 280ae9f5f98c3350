# Where this system's str and bytes deliberately stop short of the desktop
# language: extended slices, rsplit(None, n), ASCII-only character classes
# and case mapping, the low byte for %c in bytes templates.

def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)

t(lambda: "hello"[::2])
t(lambda: "hello"[::-1])
t(lambda: "hello"[1:4:1])
t(lambda: b"hello"[::2])
t(lambda: b"hello"[1:4:1])
t(lambda: "a b c".rsplit(None, 1))
t(lambda: "a b c".rsplit(maxsplit=1))
t(lambda: "a b c".rsplit(None, -1))
t(lambda: "\u00e9".isalpha())
t(lambda: "\u00e9\u00c9".upper() + "\u00c9".lower())
t(lambda: "\u00e9A".islower())
t(lambda: b"%c" % 0x141)
t(lambda: "x".center(4) + "|")
t(lambda: "{0.real}".format(1))
t(lambda: "{0[0]}".format([1]))
t(lambda: "abc" * (2 ** 30))
t(lambda: "".join([]) is "")
t(lambda: ("%s" % "")[:0] is "")
