# Source that must not compile: each case is compiled with compile() and
# the exception's type is printed (the texts are this system's own; see
# compile_messages.py).

cases = [
    "return 1",
    "x = 1\nbreak",
    "continue",
    "yield 1",
    "def f(a, a): pass",
    "def f(**k, a): pass",
    "def f(*a, *b): pass",
    "def f(a=1, b): pass",
    "def f():\n    x = 1\n    global x",
    "nonlocal x",
    "def f():\n    nonlocal x",
    "def f():\n    from m import *",
    "f() = 1",
    "(a, b) += 1",
    "[x for x in y] = z",
    "a, *b, *c = x",
    "x = *a",
    "del f()",
    "del (x for x in y)",
    "f(x=1, 2)",
    "f(**a, 2)",
    "f(**a, *b)",
    "f(1 = 2)",
    "{1: 2, 3}",
    "{1, 2: 3}",
    "try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass",
    "x = (1 +",
    "x = [1, 2",
    "'abc",
    "'''abc",
    "x = 0123",
    "s = '\\x4g'",
    "x = 1 $ 2",
    "x = a ! b",
    "x ==",
    "if x\n    pass",
    "await x",
    "async def f():\n    yield from x",
    "def f():\n    async for x in y: pass",
    "(y := 1) = 2",
    "lambda: (yield)",
    "class C:\n    return 1",
]
indentation = [
    "  x = 1",
    "if x:\n        y\n    z",
    "if x:\ny",
    "def f():\nreturn 1",
    "x = 1\n    y = 2",
]
for src in cases + indentation:
    try:
        compile(src, "<case>", "exec")
        print("compiled:", repr(src))
    except IndentationError:
        print("IndentationError")
    except SyntaxError:
        print("SyntaxError")

# still fine
for src in ["x = 1\n\n\n", "", "\n\n", "# only a comment", "'doc'", "f(x=1, *a)",
            "def f(a, *args, b, **kw): pass", "a, *b = c", "[a, *b] = c", "[] = ()",
            "async def f():\n    async for x in y: pass\n    async with a as b: pass\n    await z"]:
    compile(src, "<ok>", "exec")
    print("ok", repr(src))
