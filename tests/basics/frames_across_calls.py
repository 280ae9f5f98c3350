# Calls between Python functions: tracebacks name every frame, exceptions
# cross frames through finally and with blocks, the context of an
# exception is the one being handled, globals follow the called function's
# module, generators and functions call each other, and deep recursion ends
# in RuntimeError with the system usable after.
import traceback
import _frames_mod


def frames(exc):
    # (line, function) of each traceback entry, outermost first
    out = []
    for line in "".join(traceback.format_exception(exc)).splitlines():
        line = line.strip()
        if line.startswith("File "):
            parts = line.split(", ")
            out.append((int(parts[1].split()[1]), parts[2].split()[1]))
    return out


# --- tracebacks through plain calls, methods, bound methods, defaults
class Shape:
    def area(self, k=1):
        return self.side() * k

    def side(self):
        raise ValueError("no side")


class Square(Shape):
    pass


def via_bound(obj):
    m = obj.area
    return m(2)


def via_kw(obj):
    return obj.area(k=3)


def outer(fn):
    return fn(Square())


for fn in (via_bound, via_kw, lambda o: o.area()):
    try:
        outer(fn)
    except ValueError as e:
        print("traceback", [name for line, name in frames(e)])
        first = frames(e)
print("lines differ per frame", len(set(line for line, name in first)) == len(first))


# --- finally and with blocks in every frame on the way out
log = []


class Guard:
    def __init__(self, name):
        self.name = name

    def __enter__(self):
        log.append("enter " + self.name)
        return self

    def __exit__(self, t, v, tb):
        log.append("exit %s %s" % (self.name, t.__name__ if t else None))
        return False


def level3():
    with Guard("g3"):
        raise IndexError("from level3")


def level2():
    try:
        level3()
    finally:
        log.append("finally 2")


def level1():
    with Guard("g1"):
        try:
            level2()
        except KeyError:
            log.append("wrong handler")
        finally:
            log.append("finally 1")


try:
    level1()
except IndexError as e:
    log.append("caught " + str(e))
print(log)


# a with block that swallows the exception of a callee
class Swallow:
    def __enter__(self):
        return self

    def __exit__(self, t, v, tb):
        return t is ZeroDivisionError


def divide(a, b):
    return a / b


def safe_divide(a, b):
    with Swallow():
        return divide(a, b)
    return "swallowed"


print(safe_divide(6, 3), safe_divide(1, 0))


# return in finally replaces the exception of a callee
def finally_return():
    try:
        divide(1, 0)
    finally:
        return "finally wins"


print(finally_return())


# --- exception context across frames
def raises_in_handler():
    try:
        divide(1, 0)
    except ZeroDivisionError:
        _frames_mod.fail(3)


try:
    raises_in_handler()
except KeyError as e:
    print("context", type(e.__context__).__name__, e.args)


def reraiser(n, seen):
    try:
        if n == 0:
            raise OSError("bottom")
        reraiser(n - 1, seen)
    except OSError:
        seen.append(n)
        raise


seen = []
try:
    reraiser(4, seen)
except OSError as e:
    print("reraised", e.args, seen, frames(e)[-1][1])


# --- globals of the called function's module
SCALE = 3
print("globals", _frames_mod.scaled(2), _frames_mod.call_back(lambda x: x * SCALE, 5), SCALE)
try:
    _frames_mod.fail(3)
except KeyError as e:
    print("after error", SCALE, e.args, [name for line, name in frames(e)][-3:])


# --- every argument form
def pos(a, b, c):
    return (a, b, c)


def defaults(a, b=2, c=3):
    return (a, b, c)


def star(a, *args, **kw):
    return (a, args, sorted(kw.items()))


def kwonly(a, *, k, m=7):
    return (a, k, m)


def closure(x):
    def inner(y):
        return x + y
    return inner


class K:
    def __init__(self, v):
        self.v = v

    def meth(self, a, b=10):
        return self.v + a + b

    @staticmethod
    def st(a):
        return a * 2

    @classmethod
    def cm(cls, a):
        return (cls.__name__, a)


args = (1, 2, 3)
k = K(100)
calls = [
    ("pos", lambda: pos(1, 2, 3)),
    ("pos kw", lambda: pos(1, c=3, b=2)),
    ("pos star", lambda: pos(*args)),
    ("pos dstar", lambda: pos(**{"a": 1, "b": 2, "c": 3})),
    ("defaults 1", lambda: defaults(1)),
    ("defaults 2", lambda: defaults(1, 5)),
    ("defaults kw", lambda: defaults(1, c=9)),
    ("star", lambda: star(1, 2, 3, x=4)),
    ("star empty", lambda: star(1)),
    ("kwonly", lambda: kwonly(1, k=2)),
    ("kwonly all", lambda: kwonly(1, k=2, m=3)),
    ("closure", lambda: closure(10)(5)),
    ("method", lambda: k.meth(1)),
    ("method kw", lambda: k.meth(1, b=0)),
    ("bound", lambda: (lambda m: m(1, 2))(k.meth)),
    ("unbound", lambda: K.meth(k, 1)),
    ("static", lambda: k.st(4)),
    ("class", lambda: K.cm(4)),
    ("too many", lambda: pos(1, 2, 3, 4)),
    ("too few", lambda: pos(1)),
    ("bad kw", lambda: pos(1, 2, d=3)),
    ("twice", lambda: pos(1, 2, 3, a=1)),
    ("kwonly missing", lambda: kwonly(1)),
    ("bound too many", lambda: (lambda m: m(1, 2, 3))(k.meth)),
]
for name, call in calls:
    try:
        print(name, call())
    except TypeError:
        print(name, "TypeError")


# errors raised by native code inside nested calls, handled by the caller
# again and again: no frame space is lost
def native_error(x):
    return 1 // x


def middle(x):
    return native_error(x)


handled = 0
for i in range(3000):
    try:
        middle(0)
    except ZeroDivisionError:
        handled += 1
print("handled", handled, fact(10) if "fact" in globals() else "")


# a binding error is raised in the caller's frame, which can handle it
def catches_binding_error():
    try:
        pos(1)
    except TypeError:
        return "handled in caller"


print(catches_binding_error())


# --- generators and functions calling each other
def square(x):
    if x == 4:
        raise ValueError(x)
    return x * x


def squares(n):
    for i in range(n):
        yield square(i)


def total(n):
    return sum(squares(n))


print(total(4))
try:
    total(6)
except ValueError as e:
    print("from generator", e.args, [name for line, name in frames(e)])


def relay(n):
    yield from squares(n)
    return "relay done"


def drive():
    g = relay(3)
    out = []
    try:
        while True:
            out.append(next(g))
    except StopIteration as stop:
        out.append(stop.value)
    return out


print(drive())


def catching_gen():
    while True:
        try:
            x = yield
            print("got", square(x))
        except ValueError as e:
            print("generator caught", e.args)


g = catching_gen()
next(g)
g.send(3)
g.throw(ValueError("thrown"))
g.send(4)
g.close()


def stop_in_callee():
    raise StopIteration


def gen_calls_stop():
    yield 1
    stop_in_callee()


try:
    print(list(gen_calls_stop()))
except RuntimeError as e:
    print("RuntimeError", e)


# generators driven by for loops, nested, with finally, raising
def numbers(n, log):
    try:
        for i in range(n):
            yield i
    finally:
        log.append("numbers done")


def pairs(n, log):
    for i in numbers(n, log):
        for j in numbers(i, log):
            yield (i, j)


glog = []
print("pairs", list(pairs(3, glog)), len(glog))


def first_two(log):
    out = []
    for x in numbers(10, log):
        out.append(x)
        if len(out) == 2:
            break
    return out


glog = []
print("break", first_two(glog))


def failing(n):
    for i in range(n):
        yield 10 // (2 - i)


def consume(n):
    return [x for x in failing(n)]


try:
    consume(5)
except ZeroDivisionError as e:
    print("generator frame", [name for line, name in frames(e)][-3:])


def raises_stop():
    yield 1
    raise StopIteration


try:
    for x in raises_stop():
        pass
except RuntimeError as e:
    print("RuntimeError", e)


def self_driving():
    yield next(me)


me = self_driving()
try:
    for x in me:
        pass
except ValueError:
    print("ValueError: generator already executing")


def evens(gen):
    for x in gen:
        if x % 2 == 0:
            yield x


chain = iter(range(20))
for i in range(50):
    chain = evens(chain)
print("chained", list(chain))


# delegation with yield from: sent values, return values, exceptions,
# close and throw through the delegating generators
def leaf(n):
    for i in range(n):
        x = yield i
        if x is not None:
            print("leaf got", x)
    return "leaf-ret"


def mid(n):
    r = yield from leaf(n)
    r2 = yield from leaf(1)
    return r + r2


def top():
    v = yield from mid(2)
    print("top got", v)


g = top()
print(next(g), g.send("A"), next(g))
try:
    next(g)
except StopIteration as e:
    print("stop", e.value)


def tree(d):
    if d == 0:
        yield d
        return
    yield from tree(d - 1)
    yield d
    yield from tree(d - 1)


print("tree", sum(tree(10)), len(list(tree(8))))


def bad():
    yield 1
    raise ValueError("bad")


def deleg():
    try:
        yield from bad()
    except ValueError as e:
        yield "caught " + str(e)


print(list(deleg()))


def sub():
    try:
        yield 1
        yield 2
    finally:
        print("sub finally")


def outer():
    yield from sub()


g = outer()
print(next(g))
g.close()
g = outer()
print(next(g))
try:
    g.throw(KeyError("k"))
except KeyError as e:
    print("thrown through", e.args)


def mixed():
    yield from iter([1, 2])
    yield from (x * 2 for x in range(3))


print(list(mixed()))


def endless():
    yield from endless()


try:
    next(endless())
except RuntimeError:
    print("endless delegation RuntimeError")


# --- deep recursion
def down(n):
    return down(n + 1)


def down_finally(n, seen):
    try:
        return down_finally(n + 1, seen)
    finally:
        seen[0] += 1


for attempt in range(3):
    try:
        down(0)
    except RuntimeError:
        print("recursion", attempt, "RuntimeError")
seen = [0]
try:
    down_finally(0, seen)
except RuntimeError:
    print("finally ran in every frame", seen[0] > 5)


def depth(n):
    try:
        return depth(n + 1)
    except RuntimeError:
        return n


d = depth(0)
print("handled at depth", d > 5, depth(0) == d)


def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)


print("still usable", fact(15))
