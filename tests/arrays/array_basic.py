# array.array: construction, printing, elements, growth, slices, operators.
from array import array

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__)

print(array('i', [1, 2]), array('b'), array('H', (1, 2, 3)), array('f', [1.5, -2.0]))
print(array('q', [-(2 ** 40), 2 ** 62]), array('Q', [2 ** 63]), array('I', [2 ** 32 - 1]))
print(array('l', [-5]), array('L', [3000000000]), array('d', [0.25]), array('B', b'ab'))

cases = [
    ("b overflow", lambda: array('b', [200])),
    ("B 200", lambda: array('B', [200])),
    ("B -1", lambda: array('B', [-1])),
    ("h bounds", lambda: array('h', [-32768, 32767])),
    ("h over", lambda: array('h', [32768])),
    ("I neg", lambda: array('I', [-1])),
    ("I over", lambda: array('I', [2 ** 32])),
    ("q over", lambda: array('q', [2 ** 63])),
    ("Q neg", lambda: array('Q', [-1])),
    ("i from bytes", lambda: array('i', b'\x01\x00\x00\x00\x02\x00\x00\x00')),
    ("i bad bytes", lambda: array('i', b'abc')),
    ("bad code", lambda: array('x')),
    ("bad code 2", lambda: array('z', [1])),
    ("code not str", lambda: array(1)),
    ("float in int", lambda: array('i', [1.5])),
    ("str item", lambda: array('f', ['a'])),
    ("from generator", lambda: array('h', (x * x for x in range(4)))),
    ("from range", lambda: array('i', range(3))),
    ("len", lambda: len(array('i', [1, 2, 3]))),
    ("bool empty", lambda: bool(array('i'))),
    ("bool", lambda: bool(array('i', [0]))),
    ("index", lambda: array('i', [1, 2, 3])[-1]),
    ("index out", lambda: array('i', [1, 2, 3])[3]),
    ("index empty", lambda: array('i')[-1]),
    ("slice", lambda: array('i', [1, 2, 3, 4])[1:3]),
    ("slice clamp", lambda: array('i', [1, 2, 3, 4, 5])[-100:100]),
    ("slice empty", lambda: array('i', [1, 2])[2:1]),
    ("add", lambda: array('i', [1]) + array('i', [2, 3])),
    ("add bytes", lambda: array('h', [1]) + b'\x02\x00'),
    ("add list", lambda: array('i', [1]) + [2]),
    ("mul", lambda: array('b', [1, 2]) * 3),
    ("mul zero", lambda: array('b', [1, 2]) * 0),
    ("mul neg", lambda: array('b', [1, 2]) * -1),
    ("rmul", lambda: 2 * array('b', [7])),
    ("eq", lambda: array('i', [1]) == array('i', [1])),
    ("eq other", lambda: array('i', [1]) == array('i', [2])),
    ("eq list", lambda: array('i', [1]) == [1]),
    ("B eq bytes", lambda: array('B', [97]) == b'a'),
    ("iter", lambda: [x for x in array('H', [5, 6, 7])]),
    ("float iter", lambda: list(array('f', [0.5, 0.25]))),
    ("sum", lambda: sum(array('i', range(10)))),
    ("del item", lambda: array('i', [1]).__delitem__(0)),
]
for label, f in cases:
    show(label, f)

a = array('i')
for i in range(9):
    a.append(i)
print("appended", a, len(a))
a.extend(b'\x01\x00\x00\x00')
print("extend bytes", a[-1], len(a))
a.extend([10, 11])
print("extend list", a[-2:])
a.extend(array('i', [12]))
print("extend array", a[-1])
a.extend(a)
print("extend self", len(a), a[0], a[13], a[14], a[-1])
a += array('i', [99])
print("iadd", a[-1], len(a))
b = array('h', [1, 2])
b *= 2
print("imul", b)
b *= 0
print("imul zero", b)
c = array('i', [1, 2, 3, 4, 5])
c[1:3] = array('i', [7])
print("shrink", c)
c[0:0] = array('i', [8, 9])
print("insert", c)
c[-1] = -6
print("store", c)
try:
    c[0:1] = array('h', [1])
except ValueError:
    print("mismatched size ValueError")
try:
    c[0:1] = [1]
except NotImplementedError:
    print("list source NotImplementedError")
try:
    c[::2]
except NotImplementedError:
    print("step NotImplementedError")
try:
    c.append('x')
except TypeError:
    print("append str TypeError")
print("after failed append", c)
