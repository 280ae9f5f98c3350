# The gc module: switches, collection and the memory figures.
import gc

print(gc.isenabled())
gc.disable()
print(gc.isenabled())
gc.enable()
print(gc.isenabled())
print(gc.collect() is None)

free0 = gc.mem_free()
alloc0 = gc.mem_alloc()
print(type(free0).__name__, free0 > 0, alloc0 > 0)

# allocation raises mem_alloc; dropping and collecting gives it back (made
# in a function whose frame is gone by the collection, so no stale slot of
# the running code can keep it: the collector is conservative)
def make_junk():
    junk = [bytearray(100) for _ in range(50)]
    return gc.mem_alloc()


alloc1 = make_junk()
print(alloc1 > alloc0)
# A stale word can keep one batch alive; twenty batches cannot all stay.
for _ in range(20):
    make_junk()
gc.collect()
print(gc.mem_alloc() < alloc1 + 5 * (alloc1 - alloc0))

# structures deeper than the collector's mark stack survive a collection
root = []
node = root
for i in range(500):
    nxt = [i]
    node.append(nxt)
    node = nxt
wide = [[j] for j in range(300)]
gc.collect()
depth = 0
node = root
while len(node) > (1 if depth else 0) and isinstance(node[-1], list):
    node = node[-1]
    depth += 1
print(depth, sum(w[0] for w in wide))

# many short-lived objects with automatic collection disabled still work
gc.disable()
total = 0
for i in range(200):
    total += len(str(i) * 3)
gc.enable()
print(total)
