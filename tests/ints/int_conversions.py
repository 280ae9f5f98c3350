# int(), text, bytes and bit lengths.

cases = [
    ("int()", lambda: int()),
    ("int of floats", lambda: (int(4294967296.0), int(-2.75), int(0.5), int(1e30) > 0)),
    ("int of nan", lambda: int(float("nan"))),
    ("int of inf", lambda: int(float("inf"))),
    ("int of -inf", lambda: int(float("-inf"))),
    ("int of text", lambda: (int(" 12 "), int("-0"), int("z", 36), int("ff", 16), int("0x1f", 0), int("1_000"))),
    ("int of big text", lambda: int("123456789012345678901234567890") * 10),
    ("int of bytes", lambda: int(b"42")),
    ("int of bad text", lambda: int("12a")),
    ("int of a list", lambda: int([1])),
    ("int with base of non-text", lambda: int(12, 10)),
    ("int of bool", lambda: (int(True), int(False))),
    ("to_bytes", lambda: ((255).to_bytes(1, "big"), (-1).to_bytes(4, "little", signed=True),
                          (1).to_bytes(3, "little"), (2 ** 64).to_bytes(9, "big"),
                          (-(2 ** 63)).to_bytes(8, "big", signed=True), (0).to_bytes(0, "big"))),
    ("to_bytes too small", lambda: (256).to_bytes(1, "big")),
    ("to_bytes negative unsigned", lambda: (-1).to_bytes(2, "big")),
    ("to_bytes signed bound", lambda: (128).to_bytes(1, "big", signed=True)),
    ("to_bytes big too small", lambda: (2 ** 64).to_bytes(8, "big")),
    ("to_bytes negative length", lambda: (1).to_bytes(-1, "big")),
    ("from_bytes", lambda: (int.from_bytes(b"\x01\x00", "little"), int.from_bytes(b"\x01\x00\x00\x00\x00", "big"),
                            int.from_bytes(b"\x00" * 9 + b"\x01", "big"), int.from_bytes(b"", "big"),
                            int.from_bytes(bytearray(b"\xff\xff\xff\xff\xff"), "little"))),
    ("from_bytes bad order", lambda: int.from_bytes(b"\x01", "middle")),
    ("from_bytes of str", lambda: int.from_bytes("ab", "big")),
    ("bit_length", lambda: ((-1073741824).bit_length(), (0).bit_length(), (1).bit_length(), (-1).bit_length(),
                            (2 ** 100).bit_length(), (-(2 ** 100)).bit_length(), (1073741823).bit_length())),
    ("formatting", lambda: (hex(-255), oct(8), bin(5), hex(2 ** 70), bin(-(2 ** 33)), str(-(10 ** 25)))),
    ("format grouping", lambda: ("{:,}".format(1234567), "{:_x}".format(0xFFFFFFFF), "{:,}".format(-(10 ** 12)))),
    ("percent formatting", lambda: ("%d %x %o" % (2 ** 40, 2 ** 40, -(2 ** 40)), "%5d|%-5d|" % (42, -7))),
    ("repr of big", lambda: repr(-(2 ** 64))),
]
for text, fn in cases:
    try:
        print(text, "->", fn())
    except Exception as e:
        print(text, "->", type(e).__name__)
