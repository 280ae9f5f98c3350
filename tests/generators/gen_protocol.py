# Generators: next/send/throw/close, return values, pend_throw-free
# protocol checks, and the errors of misuse.

def g():
    x = yield 1
    yield x

gen = g()
print(next(gen), gen.send(5))
try:
    next(gen)
except StopIteration as e:
    print("done", e.args)

def r():
    yield 1
    return 7
print(list(r()))
gen = r()
next(gen)
try:
    next(gen)
except StopIteration as e:
    print("return value", e.value)
try:
    next(gen)
except StopIteration as e:
    print("after end", e.args)

def catcher():
    while True:
        try:
            yield "waiting"
        except ValueError:
            yield "caught"
c = catcher()
next(c)
print(c.throw(ValueError))
print(next(c))
try:
    c.throw(KeyError("k"))
except KeyError:
    print("KeyError propagated")
print("after failed throw", list(c))

log = []
def fin():
    try:
        yield 1
        yield 2
    finally:
        log.append("finally")
f = fin()
next(f)
print("close", f.close(), log)
print("close again", f.close())

def stubborn():
    try:
        yield 1
    finally:
        yield 2
s = stubborn()
next(s)
try:
    s.close()
except RuntimeError:
    print("close of a yielding finally: RuntimeError")

n = g()
try:
    n.send(1)
except TypeError:
    print("send non-None first: TypeError")
n = g()
print("send None starts", n.send(None))

def selfnext():
    yield next(me)
me = selfnext()
try:
    next(me)
except ValueError:
    print("generator already executing: ValueError")

def raiser():
    yield 1
    raise StopIteration
try:
    list(raiser())
except RuntimeError:
    print("StopIteration inside body: RuntimeError")

def args(a, b=2):
    yield a + b
try:
    args()
except TypeError:
    print("wrong arguments raise at the call")
print(list(args(1)), list(args(1, b=10)))

def never_started():
    log.append("ran")
    yield
ns = never_started()
ns.close()
print("closed before start", "ran" in log, list(ns))

print(type(g()).__name__, sum(x * x for x in range(10)), list(i for i in "ab"))
