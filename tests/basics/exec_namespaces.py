# exec, eval and compile run in the namespaces they are given, and the
# caller's namespaces come back afterwards, also when the code raises.
g = {"x": 1}
exec("y = x + 1", g)
print(g["y"], "y" in globals())
try:
    exec("z = 1\nraise ValueError('in exec')", g)
except ValueError as e:
    print("caught", e, g["z"], "z" in globals())
print(eval("x * 10", g), eval("len('abc')"))
def f():
    loc = {}
    exec("a = 5", {}, loc)
    return loc["a"]
print(f())
code = compile("q = 7", "<s>", "exec")
exec(code, g)
print(g["q"])
w = 3
print(eval("w + 1"))
