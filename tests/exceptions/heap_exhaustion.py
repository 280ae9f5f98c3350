# Exceptions stay reportable when the heap runs out: MemoryError is caught
# cleanly, and exceptions raised while the heap is full still reach their
# handlers (with their message, or without it when no room is left).
# Everything the checks need exists before the heap is filled, and nothing
# depends on the heap being reclaimed afterwards: the collector is
# conservative, so a stale word on a stack may keep the filler alive.
import gc

d = {}
caught = 0
count = 0
i = 0
hog = []
try:
    while True:
        hog.append([0] * 100)
except MemoryError:
    count = len(hog)
# the heap is full now: only small ints and existing objects from here on
while i < 20:
    try:
        d[i]
    except KeyError:
        caught += 1
    try:
        raise ValueError("with a message")
    except ValueError:
        caught += 1
    i += 1
print("MemoryError caught", count > 10)
print("caught while full", caught)
hog = None
gc.collect()
try:
    raise ValueError("after")
except ValueError as v:
    print("after freeing:", type(v).__name__)
