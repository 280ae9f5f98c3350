# Sequence unpacking, starred targets and their errors.

def show(text, fn):
    try:
        print(text, "->", fn())
    except Exception as e:
        print(text, "->", type(e).__name__)

def u1():
    a, b = [1]
    return a, b
def u2():
    a, b = (1, 2, 3)
    return a, b
def u3():
    a, *b, c = range(2)
    return a, b, c
def u4():
    a, *b = iter([])
    return a, b
def u5():
    a, *b, c = [1, 2, 3, 4, 5]
    return a, b, c
def u6():
    *a, b = "xyz"
    return a, b
def u7():
    (a, b), c = (1, 2), 3
    return a, b, c
def u8():
    a, b, c = iter([1, 2, 3])
    return a, b, c
def u9():
    a, b = iter([1, 2, 3])
    return a, b
def u10():
    a, *b, c, d = iter(range(10))
    return a, b, c, d
def u11():
    a, b = 5
    return a, b

for name, fn in [("a, b = [1]", u1), ("a, b = (1, 2, 3)", u2), ("a, *b, c = range(2)", u3),
                 ("a, *b = iter([])", u4), ("a, *b, c = [1..5]", u5), ("*a, b = 'xyz'", u6),
                 ("(a, b), c", u7), ("a, b, c = iter", u8), ("a, b = iter of 3", u9),
                 ("a, *b, c, d = iter(range(10))", u10), ("a, b = 5", u11)]:
    show(name, fn)

# swap through the stack
x, y = 1, 2
x, y = y, x
print("swap", x, y)
for i, (k, v) in enumerate([("a", 1), ("b", 2)]):
    print("loop unpack", i, k, v)
