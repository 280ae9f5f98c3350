# Statement and expression forms through the whole compiler: each block
# prints what it computed.

# loops with break/continue/else through try/finally and with blocks
class CM:
    def __init__(self, log, name, swallow=False):
        self.log, self.name, self.swallow = log, name, swallow
    def __enter__(self):
        self.log.append("enter " + self.name)
        return self.name
    def __exit__(self, t, v, tb):
        self.log.append("exit %s %s" % (self.name, t.__name__ if t else None))
        return self.swallow

def loops():
    log = []
    for i in range(5):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            log.append(i)
        finally:
            log.append("f%d" % i)
    else:
        log.append("not reached")
    j = 0
    while j < 10:
        j += 1
        with CM(log, "w%d" % j) as n:
            if j == 2:
                break
            log.append(n)
    else:
        log.append("not reached")
    for k in [1, 2]:
        pass
    else:
        log.append("else %d" % k)
    for a in range(3):
        for b in range(3):
            if b == 1:
                break
        else:
            log.append("inner else")
    for x in range(10, 0, -3):
        log.append(x)
    for x in range(0):
        log.append("never")
    else:
        log.append("empty range else")
    return log
print(loops())

def returns():
    log = []
    def f():
        try:
            return "try"
        finally:
            log.append("finally ran")
    def g():
        with CM(log, "g"):
            return "from with"
    def h():
        for i in range(3):
            try:
                return i
            finally:
                log.append("h%d" % i)
    return f(), g(), h(), log
print(returns())

def exceptions():
    log = []
    try:
        with CM(log, "s", swallow=True):
            raise KeyError("k")
        log.append("swallowed")
    except KeyError:
        log.append("not swallowed")
    try:
        try:
            raise ValueError("v")
        except TypeError:
            log.append("wrong")
        else:
            log.append("no else")
        finally:
            log.append("inner finally")
    except ValueError as e:
        log.append("outer " + str(e))
    try:
        e
    except NameError:
        log.append("e deleted")
    try:
        raise ValueError("a") from KeyError("b")
    except ValueError as e2:
        log.append(type(e2.__cause__).__name__)
    try:
        try:
            1 / 0
        except ZeroDivisionError:
            raise
    except ZeroDivisionError:
        log.append("reraised")
    return log
print(exceptions())

# assignments, targets and deletion
a = b = c = 1
a, (b, c) = 1, (2, 3)
x, *y = range(4)
*p, q = "abc"
[m, n] = 3, 4
print(a, b, c, x, y, p, q, m, n)
lst = [0, 1, 2, 3, 4, 5]
lst[1] = "a"
lst[2] += 7
del lst[-1], lst[0]
print(lst, lst[1:], lst[:2], lst[::-1], lst[1:5:2])
class O:
    pass
o = O()
o.v = 1
o.v += 2
o.w = [1]
o.w[0] *= 5
print(o.v, o.w)
del o.v
print(hasattr(o, "v"))
g_count = 0
def bump():
    global g_count
    g_count += 1
bump(); bump()
print(g_count)

# functions: defaults, keyword-only, closures, nonlocal, decorators, lambda
def kw(a, b=2, *, c, d=4):
    return a, b, c, d
print(kw(1, c=3), kw(1, 5, c=6, d=7), kw(c=0, a=9))
def counter():
    n = 0
    def inc(by=1):
        nonlocal n
        n += by
        return n
    return inc
ctr = counter()
ctr(); ctr(5)
print(ctr())
def deco(tag):
    def wrap(fn):
        def inner(*args):
            return "%s(%s)" % (tag, fn(*args))
        return inner
    return wrap
@deco("outer")
@deco("inner")
def ident(v):
    return v
print(ident(3))
adders = [lambda v, i=i: v + i for i in range(3)]
print([f(10) for f in adders], (lambda *a, **k: (a, sorted(k)))(1, z=2))
def three():
    x = 1
    def mid():
        def inner():
            return x
        return inner
    return mid()()
print(three())

# comprehensions and generators
print([x * y for x in range(3) for y in range(3) if x != y])
print(sorted({x % 3 for x in range(10)}), sorted({k: k * k for k in range(3)}.items()))
print(list(x for x in range(5) if x % 2), sum(x for x in range(4)))
def gen():
    got = yield 1
    while got:
        got = yield got * 2
    return "done"
gi = gen()
print(next(gi), gi.send(5), gi.send(7))
try:
    gi.send(0)
except StopIteration as e:
    print("stop", e.value)
def delegate():
    r = yield from gen()
    yield r
print(list(delegate()))
def walrus():
    data = [1, 5, 2, 8]
    hits = [y for v in data if (y := v * 2) > 4]
    return hits, y
print(walrus())
if (w := 3) > 2:
    print("walrus", w)

# operators and conditions
v = 5
print(1 < v < 10, 1 < v > 10, v if v > 3 else -v, not v, v and 0, 0 or v, -v, +v, ~v)
print(v in [5], v not in [5], v is None, v is not None, 7 // 2, 7 % 3, 2 ** 3 ** 2, 7 / 2)
print(6 & 3, 6 | 3, 6 ^ 3, 1 << 3, 64 >> 2, "%s-%d" % ("a", 1), [1] * 3, (1,) + (2,))
t = ()
print(t, (1,), (1, 2), [], [1], {}, {1}, {"a": 1})
print("x" if [] else "y", "z" if [0] else "w")

# classes
class Base:
    tag = "base"
    def __init__(self, v):
        self.v = v
    def show(self):
        return "%s:%s" % (self.tag, self.v)
    @classmethod
    def make(cls):
        return cls(0)
    @staticmethod
    def st(x):
        return x * 2
class Child(Base):
    tag = "child"
    def __init__(self, v):
        super().__init__(v + 1)
    def show(self):
        return "[" + super().show() + "]"
print(Child(1).show(), Child.make().show(), Base.st(4), Child.__name__)
class WithBody:
    items = [i for i in range(3)]
    total = sum(items)
print(WithBody.items, WithBody.total)

# async functions, driven by hand
class Awaitable:
    def __await__(self):
        v = yield "suspended"
        return v
async def coro():
    got = await Awaitable()
    return got + 1
co = coro()
print(co.send(None))
try:
    co.send(41)
except StopIteration as e:
    print("coro result", e.value)

# imports
import sys as system
from sys import path
print(type(system).__name__, type(path).__name__)

# assert
try:
    assert 1 == 2, "one is not two"
except AssertionError as e:
    print("assert", e)
assert True
