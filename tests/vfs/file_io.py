# Files on the drive: writing, reading back in text and binary modes,
# appending, seeking, line iteration, context managers and closing twice.
import os

NAME = "_vfs_file_io.tmp"

with open(NAME, "w") as f:
    print(f.write("first line\n"), f.write("second line\n"))
with open(NAME) as f:
    print(repr(f.read()))
with open(NAME, "a") as f:
    f.write("third\n")
with open(NAME) as f:
    print([line for line in f])
with open(NAME) as f:
    print(repr(f.readline()), repr(f.read(3)), f.readlines())
with open(NAME, "rb") as f:
    data = f.read()
    print(type(data).__name__, data[:5], len(data))
    print(f.seek(6), f.read(4), f.tell())
    print(f.seek(-6, 2), f.read())
    print(f.seek(0, 1))
with open(NAME, "wb") as f:
    f.write(b"\x00\x01\xfe\xff")
with open(NAME, "rb") as f:
    print(list(f.read()))
with open(NAME, "r+b") as f:
    f.seek(1)
    f.write(b"AB")
    f.seek(0)
    print(f.read())
f = open(NAME, "w")
f.write("x")
f.close()
f.close()
print(open(NAME).read())

# "x" refuses an existing file; "w" truncates.
try:
    open(NAME, "x")
except OSError as e:
    print("OSError", e.args[0] == 17)
with open(NAME, "w"):
    pass
print(repr(open(NAME).read()))

# Operations on a closed file fail.
f = open(NAME)
f.close()
try:
    f.read()
except (OSError, ValueError) as e:
    print("closed file refused")

os.remove(NAME)
try:
    open(NAME)
except OSError as e:
    print("OSError", e.args[0] == 2)
