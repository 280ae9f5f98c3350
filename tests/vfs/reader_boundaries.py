# Source files are read in chunks: modules whose sizes fall on the chunk
# boundaries, without a final newline, with a multi-byte character split
# across a boundary, and with Windows line endings all import intact.
import sys
sys.path.insert(0, "_reader")

for size in (254, 255, 256, 509, 510, 511, 766):
    m = __import__("size_%d" % size)
    print(size, len(m.S), m.S[:3], m.S[-3:])
import size_1
print("empty module", [n for n in dir(size_1) if not n.startswith("__")])
import no_newline
print("no newline", len(no_newline.S))
import split_char, split_char3
print("split", len(split_char.S), split_char.S[249:252], len(split_char3.S), split_char3.S[-2:])
import crlf
print("crlf", crlf.A, crlf.B, len(crlf.S))
