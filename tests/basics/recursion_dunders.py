# Unbounded recursion through every kind of special method, and through
# nested yield from, ends in RuntimeError.
class R:
    def __getattr__(self, n): return getattr(self, n)
    def __getitem__(self, i): return self[i]
    def __call__(self): return self()
    def __len__(self): return len(self)
    def __bool__(self): return bool(self)
    def __str__(self): return str(self)
    def __add__(self, o): return self + o
    def __contains__(self, x): return x in self
    def __setitem__(self, k, v): self[k] = v
    def __lt__(self, o): return self < o
r = R()
for name, fn in [("getattr", lambda: r.x), ("getitem", lambda: r[0]), ("call", lambda: r()),
                 ("len", lambda: len(r)), ("bool", lambda: bool(r)), ("str", lambda: str(r)),
                 ("add", lambda: r + 1), ("contains", lambda: 1 in r), ("setitem", lambda: r.__setitem__(1, 2)),
                 ("sorted", lambda: sorted([r, r]))]:
    try:
        fn()
    except RuntimeError:
        print(name, "RuntimeError")
def gen_deep(n):
    if n:
        yield from gen_deep(n - 1)
    yield n
print(sum(gen_deep(10)))
try:
    sum(gen_deep(100000))
except RuntimeError:
    print("deep yield from RuntimeError")
