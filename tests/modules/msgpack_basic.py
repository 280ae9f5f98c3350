# msgpack: the encoding of every kind of value, and decoding it back.
import msgpack
from io import BytesIO


def packed(obj, **kw):
    b = BytesIO()
    msgpack.pack(obj, b, **kw)
    return b.getvalue()


cases = [0, 1, 127, -1, -31, -32, -128, -129, 128, 255, 32767, -32768, 32768, 2**30 - 1, -2**30,
         None, True, False, 1.5, -0.25, "", "a", "x" * 31, "y" * 32, "z" * 300, "é",
         b"", b"\x00\x01", bytearray(b"ab"), [], [1, [2, 3]], (1, 2), list(range(16)),
         {}, {"a": 1}, msgpack.ExtType(5, b""), msgpack.ExtType(1, b"x"), msgpack.ExtType(2, b"abcd"),
         msgpack.ExtType(3, b"12345")]
for c in cases:
    print(packed(c).hex())
for c in cases:
    data = packed(c)
    v = msgpack.unpack(BytesIO(data))
    if isinstance(v, msgpack.ExtType):
        print("ext", v.code, bytes(v.data))
    else:
        print(repr(v))
print(msgpack.unpack(BytesIO(bytes([0x92, 1, 2]))), msgpack.unpack(BytesIO(bytes([0x92, 1, 2])), use_list=False))
for raw in ("cc80", "cdffff", "ce80000000", "cf0000000100000000", "d0ff", "d1ff00", "d2ff000000", "d3ffffffffffffffff",
            "cb3ff8000000000000", "ca3fc00000", "c403616263", "d90161", "dc0002c0c3", "de0001a161c2", "d4ff41"):
    v = msgpack.unpack(BytesIO(bytes.fromhex(raw)), ext_hook=lambda code, data: ("hook", code, bytes(data)))
    print(raw, repr(v))
for raw in ("c1", "d9", "c40561", "dd7fffffff"):
    try:
        msgpack.unpack(BytesIO(bytes.fromhex(raw)))
        print(raw, "no error")
    except (ValueError, EOFError) as e:
        print(raw, type(e).__name__)
print(packed(2**40, default=lambda o: str(o)).hex())
try:
    packed(object())
except ValueError as e:
    print("ValueError", e)
try:
    msgpack.ExtType(200, b"")
except ValueError as e:
    print("ValueError", e)
e = msgpack.ExtType(1, b"")
try:
    e.code = 300
except AttributeError as err:
    print("AttributeError", err)
e.data = b"zz"
print(e.code, e.data)
a = []
a.append(a)
try:
    packed(a)
except RuntimeError:
    print("RuntimeError")
