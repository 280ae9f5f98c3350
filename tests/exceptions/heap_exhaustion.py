# Exceptions stay reportable when the heap runs out: MemoryError is caught
# cleanly, and exceptions raised while the heap is nearly full still reach
# their handlers (with their message, or without it when no room is left).
# Each phase runs in a function, so its hog is unreachable once it returns
# (the collector is conservative: a stale slot of running code could
# otherwise keep it).


def fill_until_full():
    # Returns only a small int: nothing may allocate while the heap is full,
    # and the stale slots of this frame die with it.
    hog = []
    try:
        while True:
            hog.append([0] * 100)
    except MemoryError:
        return len(hog)
    return -1


count = fill_until_full()
name, filled = MemoryError.__name__, count > 10
print("MemoryError caught", name, filled)


def raise_while_full():
    d = {}
    caught = 0
    i = 0
    hog = []
    try:
        while True:
            hog.append(bytearray(32))
    except MemoryError:
        pass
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
    hog = None
    return caught


print("caught while full", raise_while_full())
import gc
gc.collect()
# Reclaiming the hogs is best effort for a conservative collector (a stale
# word on a stack can keep one alive), so only that raising still works is
# checked here, not that the message found room.
try:
    raise ValueError("after")
except ValueError as v:
    print("after freeing:", type(v).__name__)
