# Source nested far deeper than any real program: moderate depths compile
# and run; extreme depths are refused with SyntaxError, RuntimeError or
# MemoryError (whichever limit the parser, compiler or heap meets first),
# never a crash; the system stays usable after each.
shapes = [
    ("parens", lambda n: "x = " + "(" * n + "1" + ")" * n),
    ("lists", lambda n: "x = " + "[" * n + "]" * n),
    ("dicts", lambda n: "x = " + "{1:" * n + "1" + "}" * n),
    ("tuples", lambda n: "x = " + "(" * n + "1" + ",)" * n),
    ("unary minus", lambda n: "x = " + "-" * n + "1"),
    ("not", lambda n: "x = " + "not " * n + "1"),
    ("sum", lambda n: "x = " + "1+" * n + "1"),
    ("power", lambda n: "x = " + "1**" * n + "2"),
    ("calls", lambda n: "x = " + "abs(" * n + "1" + ")" * n),
    ("subscripts", lambda n: "x = [1]" + "[0:1]" * n),
    ("conditional", lambda n: "x = " + "1 if 1 else " * n + "1"),
    ("lambdas", lambda n: "x = " + "lambda: " * n + "1"),
    ("comparisons", lambda n: "x = " + "1 < " * n + "1"),
    ("and", lambda n: "x = " + "1 and " * n + "1"),
    ("tuple items", lambda n: "x = " + "1, " * n + "1"),
    ("string pieces", lambda n: "x = " + "'a' " * n),
    ("elif chain", lambda n: "if 0: pass\n" + "elif 0: pass\n" * n),
    ("comprehensions", lambda n: "x = [" + "[" * n + "1" + " for a in ()]" * n + "]"),
    ("generators", lambda n: "x = " + "(" * n + "1" + " for a in ())" * n),
    ("assignment chain", lambda n: "a = " * n + "1"),
    ("walrus", lambda n: "x = " + "(a := " * n + "1" + ")" * n),
    ("blocks", lambda n: "".join(" " * i + "if 1:\n" for i in range(min(n, 90))) + " " * min(n, 90) + "pass\n"),
]

def attempt(src):
    try:
        exec(src, {})
        return "ok"
    except (SyntaxError, RuntimeError, MemoryError):
        return "refused"

for name, make in shapes:
    print(name, attempt(make(30)))
for name, make in shapes:
    try:
        result = attempt(make(1500))
    except MemoryError:
        result = "refused"  # the source text itself did not fit
    print(name, "deep", result in ("ok", "refused"))
print("still usable", eval("(" * 20 + "6 * 7" + ")" * 20))
