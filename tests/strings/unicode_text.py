# Text with multi-byte characters: every operation works on whole
# characters, and raw bytes only become text when they are valid UTF-8.

def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print("UnicodeError" if isinstance(e, UnicodeError) else type(e).__name__)

e, g, w = "\u00e9", "\u00e8", "\u20ac"   # two bytes each for e and g, three for w
cases = [
    lambda: (e + "a" + g).strip(g),        # shares the lead byte with e
    lambda: (g + "a" + e).lstrip(e + "x"),
    lambda: (e + "a" + e).rstrip(g),
    lambda: (w + w).replace("", "-"),
    lambda: (w + w).replace("", "-", 2),
    lambda: (e + "," + w).split(","),
    lambda: ("a" + w + "b" + w).split(w),
    lambda: ("a" + w + "b" + w).rsplit(w, 1),
    lambda: (w + "b").partition(w),
    lambda: (e + w).count(""),
    lambda: (e + "a" + e).count(e),
    lambda: e.center(3),
    lambda: (w + e + "x").find("x"),
    lambda: (w + e + "x").index(e),
    lambda: (w + "x" + w).rfind(w),
    lambda: (w + e).startswith(w),
    lambda: (w + e).endswith(e),
    lambda: "%c%c" % (233, 0x20ac),
    lambda: "{:c}{:c}".format(233, 0x20ac),
    lambda: "%.1s|%.2s" % (w + "x", e + w + "y"),
    lambda: "{:.1}|{:3.2}|".format(w + "x", e + w + "y"),
    lambda: "{:>3}|{:<3}|{:^3}|".format(e, w, e),
    lambda: "{:%s^5}" % w,
    lambda: ("{:%s^5}" % w).format("ab"),
    lambda: "%3s|%-3s|" % (w, e),
    lambda: (e * 3)[1:2],
    lambda: (e * 3)[-1],
    lambda: len(w * 4),
    lambda: list(e + w),
    lambda: b"\xc3\xa9".decode(),
    lambda: b"\xe9".decode(),
    lambda: b"a\xe2\x82".decode(),
    lambda: b"\x80".decode(),
    lambda: str(b"\xc3", "utf-8"),
    lambda: str(bytearray(b"\xe2\x82\xac"), "utf-8"),
    lambda: str(bytearray(b"\xff"), "utf-8"),
    lambda: (w + e).encode(),
    lambda: repr(w + e),
]
for c in cases:
    t(c)
