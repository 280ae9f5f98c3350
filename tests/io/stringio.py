# io.StringIO: construction, reads by characters, writes, seeking,
# iteration by lines and the closed state.
import io

def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print("UnicodeError" if isinstance(e, UnicodeError) else type(e).__name__)

s = io.StringIO()
print(s.write("hello "), s.write("world"), s.getvalue(), s.tell())
print(s.seek(0), repr(s.read(5)), repr(s.read()), repr(s.read()), repr(s.read(3)))
print(s.seek(6), s.write("W"), s.getvalue(), s.tell())

# built from a str: reading starts at 0; the first write copies
s = io.StringIO("line 1\nline 2\nlast")
print(repr(s.readline()), repr(s.readline()), repr(s.readline()), repr(s.readline()))
s.seek(0)
print(list(s))
s.seek(0)
print(s.readlines())
s.seek(0)
print([line for line in s])
print(repr(s.getvalue()))
s.seek(0)
s.write("LINE")
print(repr(s.getvalue()))

# sizes count characters; multi-byte characters come whole
s = io.StringIO("\u00e9\u20acab\U0001f600z")
print(repr(s.read(2)), repr(s.read(0)), repr(s.read(3)), repr(s.read(10)))
s.seek(0)
print(repr(s.readline(1)), repr(s.readline(2)), repr(s.readline(-1)))
s = io.StringIO("a\nb\n")
print(repr(s.read(-1)), repr(s.readline()), s.read() == "")

# with statement closes it
with io.StringIO("abc") as f:
    print(f.read(1))
t(lambda: f.read())
t(lambda: f.write("x"))
t(lambda: f.getvalue())
t(lambda: f.seek(0))
t(lambda: f.tell())
f.close()

# seek rules
s = io.StringIO("abc")
print(s.seek(10), s.tell(), repr(s.read()), s.seek(0, 2), repr(s.read()), s.seek(0, 1), s.tell())
t(lambda: s.seek(-5))

# many small writes
s = io.StringIO()
for i in range(2000):
    s.write("x%d," % (i % 10))
v = s.getvalue()
print(len(v), v[:12], v[-6:])

# print to a StringIO
s = io.StringIO()
print("a", 1, sep="-", end="!", file=s)
print(repr(s.getvalue()))


# a value taken out stays as it was when the stream is written again
s = io.StringIO()
s.write("x" * 300)
v = s.getvalue()
s.seek(0)
s.write("changed")
print(len(v), v[:8], s.getvalue()[:8], len(s.getvalue()))
b = io.BytesIO()
b.write(b"y" * 300)
bv = b.getvalue()
b.write(b"z")
b.close()
print(len(bv), bv[-2:])
