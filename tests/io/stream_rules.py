# Stream rules of this system where they go beyond the desktop language:
# readinto with a byte count, write with an offset and length, str into a
# BytesIO, a capacity argument, and text streams that never hand out
# broken UTF-8.
import io

def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__)

b = io.BytesIO(b"0123456789")
buf = bytearray(4)
print(b.readinto(buf, 2), buf, b.readinto(buf, 100), buf, b.readinto(buf, 0))

b = io.BytesIO()
print(b.write(b"abcdef", 2), b.write(b"abcdef", 3, 2), b.write(b"abcdef", 50, 2), b.write(b"xy", 1, 50), b.getvalue())
print(b.write("str"), b.getvalue())
print(io.BytesIO(8).getvalue(), io.StringIO(8).getvalue() == "")

# relative seeks work on both kinds
s = io.StringIO("abc")
print(s.seek(-1, 2), s.read(), s.seek(-100, 1), s.tell(), s.seek(1, 1), s.tell(), s.seek(2, 0), s.read())

# text streams hold UTF-8 only
s = io.StringIO()
t(lambda: s.write(b"\xff"))
print(s.write(b"ok \xc3\xa9"), repr(s.getvalue()))
s = io.StringIO("\u00e9x")
s.seek(1)
t(lambda: s.read())
s.seek(1)
t(lambda: s.readline())
s.seek(1)
s.write("a")
t(lambda: s.getvalue())

# an object without the stream protocol
t(lambda: io.StringIO.read(5))
print(repr(io.StringIO("x"))[:14], repr(io.BytesIO())[:13])

# a stream made from a value shares it until the first write
text = "shared " * 50
s = io.StringIO(text)
print(s.getvalue() is text, s.read(6))
s.write("!")
print(s.getvalue() is text, text[:7], s.getvalue()[:8])
data = b"raw" * 100
b = io.BytesIO(data)
print(b.getvalue() is data)
b.seek(0, 2)
b.write(b"+")
print(b.getvalue() is data, len(data), len(b.getvalue()))
