# Unbounded recursion that passes through built-in functions and methods
# calling back into Python (key functions, map, exec, generators' send and
# throw, format, hashing, class bodies...) ends in RuntimeError, never a
# crash, and the system stays usable.
def attempt(name, fn):
    try:
        fn()
        print(name, "ok")
    except (RuntimeError, MemoryError) as e:
        print(name, "RuntimeError" if isinstance(e, RuntimeError) else type(e).__name__)
def rsorted(x): return sorted([1, 2], key=rsorted)
def rmap(x): return list(map(rmap, [1]))
def rfilter(x): return list(filter(rfilter, [1]))
def rmin(x): return min([1, 2], key=rmin)
def rjoin(): return "".join(str(rjoin()) for _ in range(1))
class K:
    def keys(self): return [1]
    def __getitem__(self, k): return dict(K())
def rgen():
    yield from [x for x in rgen()]
def rsend():
    g = gsend(); next(g); g.send(1)
def gsend():
    x = yield
    rsend()
    yield
def rthrow():
    g = gthrow(); next(g); g.throw(ValueError)
def gthrow():
    try:
        yield
    except ValueError:
        rthrow()
def rexec(): exec("rexec()", {"rexec": rexec})
def reval(): return eval("reval()", {"reval": reval})
def rsuper():
    class A:
        def __init__(self): B()
    class B(A):
        def __init__(self): super().__init__()
    B()
class P:
    @property
    def x(self): return P().x
class SA:
    def __setattr__(self, n, v): setattr(self, n, v)
class CM:
    def __enter__(self):
        with CM(): pass
    def __exit__(self, *a): pass
def rclass():
    class M:
        x = rclass()
def rdefault(a=None):
    def inner(b=rdefault()): pass
def rlistsort():
    l = [3, 1, 2]; l.sort(key=lambda v: rlistsort())
def rany(): return any(rany() for _ in [1])
def rzip(): return list(zip(iter(rzip_it())))
def rzip_it():
    yield from rzip()
def rformat(): return "{}".format(Fm())
class Fm:
    def __str__(self): return rformat()
def rpercent(): return "%s" % (Pc(),)
class Pc:
    def __repr__(self): return rpercent()
    __str__ = __repr__
def rfstring(): return f"{Fs()}"
class Fs:
    def __str__(self): return rfstring()
def rbool(): return bool(Bl())
class Bl:
    def __len__(self): return rbool()
def rcontains(): return 1 in Ct()
class Ct:
    def __iter__(self):
        rcontains(); yield 1
def rcall(): return Cl()()
class Cl:
    def __call__(self): return rcall()
def rnext(): return next(Nx())
class Nx:
    def __next__(self): return rnext()
def rint(): return int("1") + Ad()
class Ad:
    def __radd__(self, o): return rint()
def rhash(): return {Hs(): 1}
class Hs:
    def __hash__(self): return len(rhash())
def reqlist(): return [Eq()] == [Eq()]
class Eq:
    def __eq__(self, o): return reqlist()
def rsetitem(): d = Si(); d[1] = 2
class Si:
    def __setitem__(self, k, v): rsetitem()
def rdelattr(): del Da().x
class Da:
    def __delattr__(self, n): rdelattr()
def rimport():
    __import__("rimp_nonexistent_module_%d" % 1) if False else rimport()
cases = [("sorted key", lambda: rsorted(0)), ("map", lambda: rmap(0)), ("filter", lambda: rfilter(0)),
         ("min key", lambda: rmin(0)), ("join genexp", rjoin), ("dict(keys obj)", lambda: dict(K())),
         ("yield from list comp", lambda: list(rgen())), ("send", rsend), ("throw", rthrow),
         ("exec", rexec), ("eval", reval), ("super init", rsuper), ("property", lambda: P().x),
         ("__setattr__", lambda: setattr(SA(), "a", 1)),
         ("with", lambda: CM().__enter__()), ("class body", rclass), ("default arg", rdefault),
         ("list.sort key", rlistsort), ("any genexp", rany), ("zip", rzip), ("str.format", rformat),
         ("percent", rpercent), ("fstring", rfstring), ("len via bool", rbool), ("contains iter", rcontains),
         ("call", rcall), ("next", rnext), ("radd", rint), ("hash", rhash), ("list eq", reqlist),
         ("setitem", rsetitem), ("delattr", rdelattr), ("import expr", rimport)]
for name, fn in cases:
    attempt(name, fn)
print("still usable", sorted([3, 1, 2]))
