# A deque created with flags 1 refuses to drop items when full.
from collections import deque
d = deque((), 2, 1)
d.append(1)
d.append(2)
try:
    d.append(3)
except IndexError as e:
    print("IndexError", e)
try:
    d.appendleft(0)
except IndexError as e:
    print("IndexError", e)
print(list(d))
try:
    deque((), 2**30 - 1)
except MemoryError:
    print("MemoryError")
