# async def and await, driven by hand through send().

class Later:
    def __await__(self):
        v = yield "suspended"
        return v * 2

async def leaf(x):
    r = await Later()
    return x + r

async def top():
    a = await leaf(1)
    b = await leaf(10)
    return a + b

c = top()
print(type(c).__name__)
print(c.send(None))
print(c.send(5))
try:
    c.send(7)
except StopIteration as e:
    print("result", e.value)

async def simple():
    return "plain"
s = simple()
try:
    s.send(None)
except StopIteration as e:
    print(e.value)
