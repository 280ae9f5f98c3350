# io.BytesIO: bytes in, bytes out, zero-filled gaps, readinto and the
# offset/length forms of write.
import io

def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__)

b = io.BytesIO()
print(b.write(b"abc"), b.getvalue(), b.tell(), b.seek(0), b.read(2), b.read(), b.read(), b.read(0))

# writing beyond the end leaves zero bytes before the data
b = io.BytesIO()
b.seek(10)
b.write(b"X")
print(b.getvalue(), len(b.getvalue()))

# seeks
b = io.BytesIO(b"xyz")
print(b.seek(-5, 2), b.tell(), b.seek(2), b.read(), b.seek(-1, 1), b.read(), b.seek(5), b.read())
t(lambda: b.seek(-5))
t(lambda: b.seek(-1, 0))

# from bytes and from a bytearray (copied in)
src = bytearray(b"hello")
b = io.BytesIO(src)
src[0] = 74
print(b.read(), b.getvalue())
b = io.BytesIO(b"one\ntwo\nthree")
print(b.readline(), b.readline(2), b.readline(), b.readline(), b.readline())
b.seek(0)
print(list(b), b.readlines())
b.seek(0)
print(b.readlines())

# readinto
b = io.BytesIO(b"0123456789")
buf = bytearray(4)
print(b.readinto(buf), buf, b.readinto(bytearray(10)), b.readinto(buf))
t(lambda: b.readinto(b"immutable"))

# write forms and what they accept
b = io.BytesIO()
print(b.write(bytearray(b"ab")), b.write(memoryview(b"cd")), b.getvalue())
t(lambda: b.write(5))

# closed
b.close()
b.close()
t(lambda: b.read())
t(lambda: b.write(b"x"))
with io.BytesIO(b"q") as c:
    print(c.read())
t(lambda: c.getvalue())
print(repr(io.BytesIO(b"kept").getvalue()))
