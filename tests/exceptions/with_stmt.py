# with blocks: __enter__/__exit__ on normal exit, exceptions, return,
# break and continue.

class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        log.append("enter " + self.name)
        return self
    def __exit__(self, t, v, tb):
        log.append("exit %s %s" % (self.name, None if t is None else t.__name__))
        return self.swallow

log = []
with CM("a") as c:
    log.append("body " + c.name)
print(log)

log = []
try:
    with CM("b"):
        raise ValueError
except ValueError:
    log.append("propagated")
print(log)

log = []
with CM("c", swallow=True):
    raise KeyError
log.append("after")
print(log)

def ret():
    with CM("d"):
        return "r"
log = []
print(ret(), log)

log = []
for i in range(3):
    with CM("e%d" % i):
        if i == 1:
            break
print(log)

log = []
for i in range(3):
    with CM("f%d" % i):
        if i < 2:
            continue
        log.append("last")
print(log)

log = []
with CM("outer"), CM("inner"):
    log.append("both")
print(log)

def nested_ret():
    for x in range(2):
        with CM("g"):
            for y in range(2):
                with CM("h"):
                    return (x, y)
log = []
print(nested_ret(), log)

try:
    with 5:
        pass
except (AttributeError, TypeError):
    print("not a context manager")
