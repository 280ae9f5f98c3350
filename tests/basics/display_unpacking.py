# Unpacking in list, tuple, set and dict displays, and the forms that stay
# syntax errors.
a = [1, 2]
b = (3,)
c = "xy"
print([*a, 0, *c], [*a], [*a, *b], [0, *a], [*range(3), *()])
print((*a, 0), (*a,), (*a, *b, *c), (0, *a, 9))
t = *a, 5
print(t, type(t).__name__)
print(sorted({*a, *b}), sorted({*a}), sorted({0, *a}), sorted({*a, 9}), sorted({*c, *c}))
d1 = {"x": 1, "y": 2}
d2 = {"y": 20, "z": 30}
print(sorted({**d1}.items()), sorted({**d1, "k": 0, **d2}.items()), sorted({"y": 0, **d1}.items()), sorted({**d1, "y": 0}.items()))
print({**{}}, sorted({**d1, **d2}.items()))
def f(*args):
    return [*args, *args]
print(f(1, 2))
tuple = list  # a global named tuple changes nothing
print((*a, 1))
g = (x * 2 for x in a)
print([*g, *g])
try:
    [*5]
except TypeError:
    print("TypeError")
try:
    {**[1]}
except (TypeError, ValueError):
    print("TypeError")
print([*"ab", *[[1]]], len([*range(100), *range(100)]))

for src in ("[*a for a in b]", "{*a for a in b}", "{**a for a in b}", "{'a': 1, *b}", "{*a, 'k': 1}",
            "{**a, *b}", "{*a, **b}", "(*a)", "x = *a", "*a", "[**a]", "(**a,)", "{'k': 1, **a}", "{1, *a}", "[*a, *b]"):
    try:
        compile(src, "<s>", "exec")
        print(src, "compiles")
    except SyntaxError:
        print(src, "SyntaxError")
