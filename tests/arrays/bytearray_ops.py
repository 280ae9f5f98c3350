# bytearray: constructors, printing, slices and the bytes methods it shares.

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__)

cases = [
    ("empty", lambda: bytearray()),
    ("zeros", lambda: bytearray(3)),
    ("bytes", lambda: bytearray(b'ab')),
    ("list", lambda: bytearray([65, 66])),
    ("list over", lambda: bytearray([256])),
    ("list neg", lambda: bytearray([-1])),
    ("str", lambda: bytearray('abc')),
    ("str enc", lambda: bytearray('abc', 'utf-8')),
    ("int extra", lambda: bytearray(3, 'utf-8')),
    ("neg count", lambda: bytearray(-1)),
    ("escapes", lambda: bytearray(b'\x00\n\xff')),
    ("index", lambda: bytearray(b'abc')[1]),
    ("slice", lambda: bytearray(b'abcd')[1:3]),
    ("eq bytes", lambda: bytearray(b'a') == b'a'),
    ("eq rev", lambda: b'a' == bytearray(b'a')),
    ("lt", lambda: bytearray(b'a') < b'b'),
    ("ge", lambda: bytearray(b'b') >= bytearray(b'b')),
    ("in", lambda: b'b' in bytearray(b'abc')),
    ("in missing", lambda: b'x' in bytearray(b'abc')),
    ("in empty", lambda: b'' in bytearray(b'abc')),
    ("add", lambda: bytearray(b'ab') + b'cd'),
    ("mul", lambda: bytearray(b'ab') * 2),
    ("len", lambda: len(bytearray(10))),
    ("list()", lambda: list(bytearray(b'\x01\x02'))),
    ("upper", lambda: bytearray(b'ab').upper()),
    ("find", lambda: bytearray(b'abc').find(b'c')),
    ("split", lambda: bytearray(b'a b').split()),
    ("decode", lambda: bytearray(b'hi').decode()),
    ("hex", lambda: bytearray(b'\x01\xab').hex()),
    ("startswith", lambda: bytearray(b'abc').startswith(b'ab')),
    ("float()", lambda: float(bytearray(b'2.5'))),
    ("bytes()", lambda: bytes(bytearray(b'xy'))),
    ("eq str", lambda: bytearray(b'a') == 'a'),
    ("str in", lambda: 'a' in bytearray(b'abc')),
    ("add str", lambda: bytearray(b'a') + 'b'),
    ("extend str", lambda: bytearray(b'a').extend('b')),
]
for label, f in cases:
    show(label, f)

b = bytearray(b'abcd')
b[1:3] = b''
print("delete slice", b)
b[0:0] = b'xy'
print("insert", b)
b[1] = 0x41
print("store", b)
try:
    b[0] = 256
except (ValueError, OverflowError) as e:
    print("store range", type(e).__name__ in ("ValueError", "OverflowError"))
b.append(ord('z'))
print("append", b)
b.extend(b'12')
b.extend([51])
print("extend", b)
b += b'!'
print("iadd", b)
b *= 2
print("imul", b)
b[2:] = b[0:2]
print("self slice", b)
b[0:1] = b
print("assign itself", b)
