# Deeply nested source is compiled or refused with a clean error, quickly.
for depth in (50, 150):
    for opening, closing, inner in (("(", ")", "1"), ("[", "]", "")):
        src = "x = " + opening * depth + inner + closing * depth
        ns = {}
        exec(src, ns)
        x = ns["x"]
        levels = 0
        while isinstance(x, list):
            x = x[0] if x else None
            levels += 1
        print(opening, depth, "ok", type(ns["x"]).__name__, levels)

for depth in (5000, 20000):
    for opening, closing in (("(", ")"), ("[", "]")):
        src = None
        try:
            src = "".join(("x = ", opening * depth, "1", closing * depth))
            exec(src, {})
            print(depth, opening, "compiled")
        except (SyntaxError, MemoryError, RuntimeError):
            print(depth, opening, "refused")
