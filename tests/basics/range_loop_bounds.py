# The compiled range loop takes its bounds as range() does: ints of any
# size (bools as 0 and 1), and TypeError for anything else, also for a
# bound that would make the loop endless.
def first_items(make):
    try:
        out = []
        for i in make():
            out.append(i)
            if len(out) == 3:
                break
        return out
    except TypeError:
        return "TypeError"


inf = float("inf")
one = 1.0
big = 2 ** 40
cases = [
    ("inf end", lambda: range(2, inf, 2)),
    ("inf end step -1", lambda: range(0, -inf, -1)),
    ("float start", lambda: range(one, 5)),
    ("float single", lambda: range(one * 3)),
    ("str end", lambda: range(0, "5")),
    ("None start", lambda: range(None, 5)),
    ("bool bounds", lambda: range(True, True + 3)),
    ("plain", lambda: range(3)),
]
for name, make in cases:
    print(name, first_items(make))

# the loops themselves, written out (as the compiler sees them)
n = 0
try:
    for i in range(2, inf, 2):
        n += 1
        if n > 5:
            break
except TypeError:
    print("inf loop TypeError", n)
for i in range(True, 3):
    print(i, type(i).__name__)
end = 2.5
try:
    for i in range(0, end):
        pass
except TypeError:
    print("float end TypeError")
else:
    print("float end ran")
for i in range(big, big + 10, 4):
    print(i)
for i in range(big, big - 10, -4):
    print(i)


# x in range() for ints, answered without walking the items
cases = [(5, (10, 10 ** 8)), (10, (10, 20)), (19, (10, 20)), (20, (10, 20)), (12, (10, 20, 3)),
         (13, (10, 20, 3)), (-5, (0, -10, -1)), (0, (0, -10, -1)), (-10, (0, -10, -1)),
         (-4, (0, -10, -3)), (-3, (0, -10, -3)), (True, (0, 2)), (False, (1, 2)),
         (2 ** 40, (0, 2 ** 31 - 1)), (-2 ** 40, (-2 ** 31, 0)), (5.0, (0, 10)), (5.5, (0, 10)),
         ("a", (0, 3)), (2 ** 31 - 2, (-2 ** 31, 2 ** 31 - 1, 2)), (-2 ** 31, (-2 ** 31, 2 ** 31 - 1, 7)),
         (7, (0, 0)), (0, (5, 0))]
for x, args in cases:
    r = range(*args)
    print(repr(x), args, x in r, x not in r)
print(10 ** 8 - 1 in range(10, 10 ** 8, 3), 99999997 in range(10, 10 ** 8, 3))
