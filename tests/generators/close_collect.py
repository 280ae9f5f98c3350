# close() throws the one preallocated GeneratorExit; collections between
# and during closes must not leave it pointing at freed tracebacks.
import gc

def g(n):
    try:
        yield n
        yield n + 1
    finally:
        junk = [list(range(8)) for _ in range(4)]

total = 0
for i in range(60):
    x = g(i)
    total += next(x)
    x.close()
    if i % 7 == 0:
        gc.collect()
print("closed", total)

def catches():
    try:
        yield 1
    except GeneratorExit as e:
        # the instance reaches Python code: keep it and collect
        kept.append(e)
        gc.collect()
        raise
kept = []
for i in range(5):
    c = catches()
    next(c)
    c.close()
gc.collect()
print("kept", len(kept), all(type(e) is GeneratorExit for e in kept))

def bad():
    try:
        yield
    finally:
        raise ValueError("in close")
b = bad()
next(b)
try:
    b.close()
except ValueError as e:
    print("ValueError", e)
gc.collect()
d = g(0)
next(d)
print(d.close(), d.close())
