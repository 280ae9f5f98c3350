# bytes: constructors, repr, indexing, operators and the shared methods.

def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print("UnicodeError" if isinstance(e, UnicodeError) else type(e).__name__)

print(bytes(), bytes(3), bytes([65, 66, 67]), bytes((0, 255)), bytes(range(3)), bytes(b"xy"), bytes("h\u00e9", "utf-8"))
print(bytes(bytearray(b"ba")), bytes(iter([1, 2])), bytes(x for x in [7, 8]))
t(lambda: bytes(-1))
t(lambda: bytes([256]))
t(lambda: bytes([-1]))
t(lambda: bytes("abc"))
t(lambda: bytes(1, 2))
t(lambda: bytes(None))
b = b"abc"
print(bytes(b) is b)

class B:
    def __bytes__(self):
        return b"from B"
print(bytes(B()))

# repr
for x in [b"", b"plain", b"it's", b'q"', b"both ' \"", b"\x00\t\n\r\x7f\x80\xe9\xff", b"\\"]:
    print(repr(x))

# indexing and slices
b = b"hello"
print(b[0], b[-1], b[1:3], b[-100:100], b[3:1], b[:], len(b), list(b))
t(lambda: b[5])
t(lambda: b[-6])

# operators
print(b"ab" + b"cd", b"ab" * 3, b"ab" * 0, b"a" < b"b", b"ab" < b"a", b"ell" in b, b"" in b, b"x" in b)
print(b"ab" + bytearray(b"cd"), type(b"" + bytearray(b"x")).__name__, b"ab" + memoryview(b"cd"), b"ab" == b"ab", b"ab" == bytearray(b"ab"))
t(lambda: b"a" + "b")
t(lambda: "a" in b"abc")
e = b""
print(e + b"x", b"x" + e, (b"q" + e) is not None)

# methods
print(b.find(b"l"), b.rfind(b"l"), b.index(b"lo"), b.count(b"l"), b.count(b""), b"\xe9\xe9\xe9".count(b""))
print(b"a,b,,c".split(b","), b" a  b ".split(), b"a b c".rsplit(None), b"x\ny\r\n".splitlines(True))
print(b"  x ".strip(), b"xxhixx".strip(b"x"), b.replace(b"l", b"L"), b.partition(b"l"), b.rpartition(b"l"))
print(b"Ab1".lower(), b"Ab1".upper(), b"ab".center(6), b"123".isdigit(), b"AB".isupper(), b" ".isspace(), b"ab".isalpha())
print(b",".join([b"a", bytearray(b"b")]), b"".join([]), b"ab".startswith(b"a"), b"ab".endswith(bytearray(b"b")))
t(lambda: b",".join(["a"]))
t(lambda: b"abc".find("a"))
print(b"caf\xc3\xa9".decode(), b"x".decode())
t(lambda: b"\xff".decode())
t(lambda: b"\xc3".decode())
t(lambda: str(b"\xe9", "utf-8"))

# hex / fromhex
print(b"".hex(), b"\x01\xab".hex(), b"\x01\xab".hex("-"), len(b"\x01\xab".hex("-")), bytearray(b"\xff").hex())
print(bytes.fromhex("01ab ff"), bytes.fromhex(""), bytes.fromhex(" 0A 0b "))
t(lambda: bytes.fromhex("0g"))
t(lambda: bytes.fromhex("abc"))
