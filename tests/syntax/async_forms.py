# async with and async for, driven by hand: entry, exit with and without
# an exception (swallowed or not), continue/else/break, return from inside.
class Aw:
    def __init__(self, v): self.v = v
    def __await__(self):
        yield "tick"
        return self.v
class ACM:
    def __init__(self, log): self.log = log
    async def __aenter__(self):
        self.log.append("aenter")
        return await Aw("val")
    async def __aexit__(self, t, v, tb):
        self.log.append("aexit %s" % (t.__name__ if t else None))
        return t is KeyError
class AIt:
    def __init__(self): self.i = 0
    def __aiter__(self): return self
    async def __anext__(self):
        self.i += 1
        if self.i > 3:
            raise StopAsyncIteration
        return await Aw(self.i)
async def main(log):
    async with ACM(log) as v:
        log.append(v)
    async with ACM(log):
        raise KeyError("swallowed")
    async for x in AIt():
        if x == 2:
            continue
        log.append(x)
    else:
        log.append("else")
    try:
        async with ACM(log):
            raise ValueError("out")
    except ValueError:
        log.append("propagated")
    async for x in AIt():
        if x == 2:
            break
    else:
        log.append("no else after break")
    log.append("broke at %d" % x)
    return await inner(log)
async def inner(log):
    async with ACM(log) as v:
        return "returned " + v
def drive(coro):
    try:
        while True:
            coro.send(None)
    except StopIteration as e:
        return e.value
log = []
print(drive(main(log)), log)
