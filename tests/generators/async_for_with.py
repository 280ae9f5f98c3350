# async for and async with, driven by hand through send().
class AIter:
    def __init__(self, n): self.n = n; self.i = 0
    def __aiter__(self): return self
    async def __anext__(self):
        if self.i >= self.n:
            raise StopAsyncIteration
        self.i += 1
        return self.i
class ACM:
    async def __aenter__(self):
        print("aenter"); return "res"
    async def __aexit__(self, t, v, tb):
        print("aexit", t.__name__ if t else None); return False
async def main():
    out = []
    async for x in AIter(3):
        out.append(x)
    async with ACM() as r:
        out.append(r)
    try:
        async with ACM():
            raise ValueError
    except ValueError:
        out.append("VE")
    return out
c = main()
try:
    c.send(None)
except StopIteration as e:
    print(e.value)
