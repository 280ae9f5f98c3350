# Structures far deeper than the collector's mark stack survive collections
# whole: chained tuples with a pending sibling at every level, chained
# generator expressions, and a long linked list of instances.
import gc

t = None
for i in range(2500):
    t = (frozenset((i,)), t)
gc.collect()
n = 0
total = 0
while t is not None:
    (v,), t = t
    total += v
    n += 1
print("tuples", n, total)


g = iter(range(5))
for i in range(60):
    g = (x + 1 for x in g)
gc.collect()
junk = [[i] for i in range(2000)]  # reuses whatever the collection freed
print("generators", list(g))
del junk, g


class Node:
    def __init__(self, value, next):
        self.value = value
        self.next = next
        self.pad = [value]


head = None
for i in range(1000):
    head = Node(i, head)
for _ in range(3):
    gc.collect()
n = 0
while head is not None:
    assert head.pad[0] == head.value
    n += 1
    head = head.next
print("nodes", n)
