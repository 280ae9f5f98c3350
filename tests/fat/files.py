# Files on the internal drive: modes, reading and writing in pieces, seeks,
# text and bytes, and the errors a program meets.
import os

# mtools: /data/numbers.txt = "".join("%d\n" % i for i in range(2000))
# mtools: /data/blob.bin = bytes(range(256)) * 40 + b"tail"
# mtools: /from_mtools.txt = "written by mtools\nappended on the board\n"

os.mkdir("/data")
with open("/data/numbers.txt", "w") as f:
    for i in range(2000):
        f.write("%d\n" % i)
print(os.stat("/data/numbers.txt")[6])
with open("/data/numbers.txt") as f:
    lines = f.readlines()
print(len(lines), lines[0], lines[-1].strip())
with open("/data/numbers.txt") as f:
    print(sum(1 for _ in f))

# Bytes, written in uneven pieces and read back through seeks.
blob = bytes(range(256)) * 40 + b"tail"
with open("/data/blob.bin", "wb") as f:
    pos = 0
    for n in (1, 511, 512, 513, 4096, 700):
        f.write(blob[pos:pos + n])
        pos += n
    f.write(blob[pos:])
    print(f.tell())
with open("/data/blob.bin", "rb") as f:
    for pos in (10239, 0, 5000, 512, 4095, 10240):
        f.seek(pos)
        print(pos, f.read(6) == blob[pos:pos + 6], f.tell())
    f.seek(-4, 2)
    print(f.read())
    f.seek(-100, 1)
    print(f.tell())
    try:
        f.seek(-1)
    except OSError as e:
        print("seek before start:", e.errno)
    print(f.tell())
    buf = bytearray(300)
    f.seek(100)
    print(f.readinto(buf), buf[:3] == blob[100:103])

# Appending to a file mtools wrote, and the modes.
with open("/from_mtools.txt", "a") as f:
    f.write("appended on the board\n")
with open("/from_mtools.txt") as f:
    print(repr(f.read()))
with open("/data/rw.bin", "w+b") as f:
    f.write(b"hello world")
    f.seek(6)
    print(f.read())
    f.seek(0)
    f.write(b"J")
    f.seek(0)
    print(f.read())
with open("/data/rw.bin", "r+b") as f:
    f.seek(20)
    f.write(b"!")
with open("/data/rw.bin", "rb") as f:
    print(f.read())
try:
    open("/data/rw.bin", "x")
except OSError as e:
    print("x on existing:", e.errno)
with open("/data/new.txt", "x") as f:
    f.write("fresh")
print(open("/data/new.txt").read())
for mode in ("rw", "rbb", "r++", "q", "br"):
    try:
        f = open("/data/new.txt", mode)
        print(mode, type(f).__name__)
        f.close()
    except ValueError as e:
        print(mode, "ValueError")
f = open("/data/new.txt")
print(type(f).__name__, str(f).startswith("<io.TextIOWrapper "))
f.close()
f.close()
try:
    f.read()
except (OSError, ValueError) as e:
    print("read after close:", type(e).__name__)
try:
    open("/data/missing.txt")
except OSError as e:
    print(e.errno, e.args[1])
try:
    open("/data")
except OSError as e:
    print("open a directory:", e.errno)
try:
    open("/")
except OSError as e:
    print("open the root:", e.errno)
# A seek far past the end when growing a file is refused, not carried out
# until the drive is full.
free_before = os.statvfs("/")[3]
with open("/data/sparse.bin", "wb") as f:
    f.seek(1000)
    f.write(b"x")
    try:
        f.seek(100 * 1024 * 1024)
    except OSError as e:
        print("huge seek:", e.errno)
    print(f.tell())
with open("/data/sparse.bin", "rb") as f:
    d = f.read()
print(len(d), d[:1000] == bytes(1000), d[1000:])
print(free_before - os.statvfs("/")[3])
# Text mode reads and writes UTF-8.
with open("/data/unicode.txt", "w") as f:
    f.write("Grüße, ☃\n")
with open("/data/unicode.txt", "rb") as f:
    print(f.read())
with open("/data/unicode.txt") as f:
    print(f.read().strip())
