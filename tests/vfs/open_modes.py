# Mode strings: the valid combinations open, the invalid ones raise
# ValueError before anything is created.
import os

NAME = "_vfs_modes.tmp"
with open(NAME, "w") as f:
    f.write("abc")

for mode in ("r", "rt", "tr", "rb", "br", "r+", "rb+", "r+b", "w", "wb", "a", "ab", "a+", "w+"):
    with open(NAME, mode) as f:
        print(mode, "ok")
    with open(NAME, "w") as f:
        f.write("abc")

for mode in ("rw", "rbb", "r++", "q", "", "rt+b", "bt", "xw", "U"):
    try:
        open(NAME, mode)
        print(mode, "opened")
    except ValueError:
        print(repr(mode), "ValueError")

for bad in (1, None):
    try:
        open(NAME, bad)
    except TypeError:
        print("mode", bad, "TypeError")

os.remove(NAME)
