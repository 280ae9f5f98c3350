# memoryview: shared storage, read-only views, slices and casts.

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__)

ba = bytearray(b'abcdef')
m = memoryview(ba)
print("len", len(m), "item", m[0], "last", m[-1])
v = m[1:]
print("slice item", v[0])
v[0] = 0x42
print("write through", ba)
v[1:3] = b'XY'
print("slice write", ba)
print("bytes of view", bytes(m[2:4]))
print("list of view", list(m[4:]))

ro = memoryview(b'abc')

def ro_store():
    ro[0] = 1

def ro_slice_store():
    ro[0:1] = b'x'

def resize_via_view():
    m[0:2] = b'xyz'

cases = [
    ("ro store", ro_store),
    ("ro slice store", ro_slice_store),
    ("ro item", lambda: ro[0]),
    ("resize via view", resize_via_view),
    ("no buffer", lambda: memoryview(1)),
    ("no args", lambda: memoryview()),
    ("eq bytes", lambda: memoryview(b'ab') == b'ab'),
    ("view of view", lambda: bytes(memoryview(m[1:3]))),
    ("mul", lambda: memoryview(b'ab') * 2),
    ("add", lambda: memoryview(b'ab') + b'c'),
    ("bool", lambda: bool(memoryview(b''))),
    ("step", lambda: m[::2]),
    ("hex", lambda: memoryview(b'\x0f\xf0').hex()),
    ("bytes()", lambda: bytes(memoryview(b'zz'))),
]
for label, f in cases:
    show(label, f)

w = bytearray(b'\x01\x00\x02\x00\x03\x00\x04\x00')
h = memoryview(w).cast('H')
print("cast len", len(h), list(h))
h[3] = 0x0504
print("cast write", w)
print("cast back", list(memoryview(w).cast('B')[:2]))
try:
    memoryview(b'abc').cast('H')
except TypeError:
    print("cast length TypeError")
try:
    memoryview(w)[1:5].cast('H')
except TypeError:
    print("cast offset TypeError")
print("cast at even offset", list(memoryview(w)[2:6].cast('H')))
try:
    memoryview(w).cast('x')
except ValueError:
    print("cast bad code ValueError")

# A view keeps working (never reading freed memory) after its bytearray grows.
g = bytearray(b'12345678')
gv = memoryview(g)[2:4]
try:
    for i in range(100):
        g.append(i & 0xFF)
    g.extend(bytes(200))
    g[0:0] = bytes(50)
    print("view after growth", len(gv), len(bytes(gv)), len(g))
except BufferError:
    print("view after growth BufferError")
