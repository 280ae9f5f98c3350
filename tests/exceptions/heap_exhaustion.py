# Exceptions stay reportable when the heap runs out: MemoryError is caught
# cleanly, and exceptions raised while the heap is nearly full still reach
# their handlers (with their message, or without it when no room is left).
hog = []
try:
    while True:
        hog.append([0] * 100)
except MemoryError as e:
    filled = len(hog) > 10
    hog = None
    print("MemoryError caught", type(e).__name__, filled)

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
print("caught while full", caught)
try:
    raise ValueError("after")
except ValueError as v:
    print("after freeing:", v)
