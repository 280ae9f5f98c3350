# Annotations (never evaluated), class-body names seen from methods,
# keyword-only lambdas, chained stores, defaults from the enclosing scope.
def f(x: int, *, k: str = "d") -> str:
    y: int = x * 2
    z: list
    return "%d %s" % (y, k)
print(f(2), f(3, k="e"))
v: int = 4
print(v)
x = "glob"
class A:
    x = "cls"
    def m(self):
        return x
print(A().m())
g = lambda *, k=1: k
print(g(), g(k=5))
d = {}
d["a"] = d["b"] = 1
print(sorted(d))
def outer(n):
    def inner(m=n * 2):
        return m
    return inner
print(outer(4)())
print([(a, b) for a, b in zip("ab", "cd")])
i = 10
print([i for i in range(3)], i)
s = "a"
s *= 3
print(s, 3 * -1, 2 - -2, "%5.2f" % 3.14159)
print(type(None).__name__, (lambda: (yield))().__class__.__name__)
