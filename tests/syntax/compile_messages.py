# The texts of this system's compile errors.

cases = [
    "return 1",
    "break",
    "yield 1",
    "await x",
    "def f(a, a): pass",
    "def f(a=1, b): pass",
    "def f():\n    x = 1\n    global x",
    "nonlocal x",
    "def f():\n    nonlocal x",
    "def f():\n    y = 1\n    def g():\n        y = 2\n        nonlocal y",
    "def f():\n    from m import *",
    "f() = 1",
    "a, *b, *c = x",
    "x = *a",
    "del f()",
    "f(x=1, 2)",
    "f(**a, 2)",
    "f(**a, *b)",
    "f(1 = 2)",
    "{1: 2, 3}",
    "{1, 2: 3}",
    "try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass",
    "X = const(f())",
    "@pellix.native\ndef f(): pass",
    "@pellix.a.b\ndef f(): pass",
    "def f():\n    async for x in y: pass",
    "async def f():\n    yield from x",
    "class C:\n    def m():\n        return super().m()",
    "x = (1 +",
    "() = x",
    "del [a]",
    "del ()",
    "if x:\ny",
    "  x = 1",
    "if x:\n        y\n    z",
    "f(" + ", ".join("a%d" % i for i in range(256)) + ")",
    "f(" + ", ".join("k%d=1" % i for i in range(256)) + ")",
    ", ".join("a%d" % i for i in range(256)) + ", *r = x",
    "f(" + "x, " * 30 + "*y)",
]
for src in cases:
    try:
        compile(src, "<case>", "exec")
        print("compiled:", repr(src))
    except SyntaxError as e:
        print(type(e).__name__ + ":", e)

# a decorator that selects the bytecode emitter is no decorator at all
@pellix.bytecode
def f():
    return "plain"
print(f())
