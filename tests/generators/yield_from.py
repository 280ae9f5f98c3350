# yield from: values, return values, send and throw forwarding, close.

def inner():
    got = yield "i1"
    yield "inner got %s" % got
    return "inner result"

def outer():
    res = yield from inner()
    yield "outer saw " + res

o = outer()
print(next(o))
print(o.send("hello"))
print(next(o))

def deleg(it):
    r = yield from it
    return r
print(list(deleg([1, 2, 3])), list(deleg(range(3))), list(deleg("ab")))

def catching_inner():
    try:
        yield 1
    except ValueError:
        yield "inner caught"
def wrapper():
    yield from catching_inner()
w = wrapper()
next(w)
print(w.throw(ValueError))

log = []
def closing_inner():
    try:
        yield 1
    finally:
        log.append("inner closed")
def closing_outer():
    try:
        yield from closing_inner()
    finally:
        log.append("outer closed")
co = closing_outer()
next(co)
co.close()
print(log)

def swallow_inner():
    try:
        yield 1
    except GeneratorExit:
        return "swallowed"
def swallow_outer():
    r = yield from swallow_inner()
    log.append("outer continued " + str(r))
    yield 2
log = []
so = swallow_outer()
next(so)
so.close()
print("GeneratorExit re-raised", log)

def chain(*its):
    for it in its:
        yield from it
print(list(chain([1], (2, 3), range(4, 6))))

class Iter:
    def __init__(self):
        self.n = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.n += 1
        if self.n > 2:
            raise StopIteration
        return self.n
print("from a class iterator", list(deleg(Iter())))
