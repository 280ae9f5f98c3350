# collections.deque: a bounded ring.
from collections import deque
d = deque((), 2)
d.append(1)
d.append(2)
d.append(3)
print(list(d), len(d))
d.appendleft(0)
print(list(d), d[0], d[-1])
d.extend([7, 8, 9])
print(list(d), d.pop(), d.popleft(), len(d), bool(d))
try:
    d.pop()
except IndexError:
    print("IndexError")
d = deque([1, 2, 3], 5)
d[1] = 20
print(d[1], d[-1], list(d))
try:
    d[5]
except IndexError:
    print("index IndexError")
try:
    deque((), -1)
except ValueError:
    print("ValueError")
