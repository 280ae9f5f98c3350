# The heap under pressure: impossible sizes fail with MemoryError, garbage
# is reclaimed, and the heap grows for large live data.
import gc

def try_alloc(label, f):
    try:
        f()
        print(label, "allocated")
    except (MemoryError, OverflowError):
        print(label, "failed cleanly")

try_alloc("bytearray", lambda: bytearray(1 << 30))
try_alloc("list repeat", lambda: [0] * (1 << 29))
try_alloc("str repeat", lambda: "ab" * (1 << 30))
try_alloc("bytes repeat", lambda: b"x" * (1 << 31))

# after the failures everything still works
print(len([1, 2, 3] * 3), sum(range(100)))

# lots of garbage: the collector keeps up
total = 0
for i in range(3000):
    tmp = [i] * 20
    total += len(tmp) + len(str(tmp[0]))
print(total)

# large live data grows the heap by areas
keep = []
for i in range(200):
    keep.append(bytearray(256))
print(len(keep), sum(len(b) for b in keep))
keep = None
gc.collect()
print("done")
