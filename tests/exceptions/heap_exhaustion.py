# Exceptions stay reportable when the heap runs out: MemoryError is caught
# cleanly, and exceptions raised while the heap is nearly full still reach
# their handlers (with their message, or without it when no room is left).
# Each phase runs in a function, so its hog is unreachable once it returns
# (the collector is conservative: a stale slot of running code could
# otherwise keep it).


def fill_until_full():
    hog = []
    try:
        while True:
            hog.append([0] * 100)
    except MemoryError as e:
        return type(e).__name__, len(hog) > 10


name, filled = fill_until_full()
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
    return caught


print("caught while full", raise_while_full())
try:
    raise ValueError("after")
except ValueError as v:
    print("after freeing:", v)
